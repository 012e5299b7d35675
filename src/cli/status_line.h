#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "picture/progress.h"

/// An amount of bytes as people read it: "24.0 GB", "1000 bytes" (decimal units, as df -H).
std::string in_units(std::uint64_t bytes);

/// What the status line says, at most `columns` - 1 characters wide: the phase,
/// a bar and a percentage where the whole is known, else the amount done, the
/// time spent, and the time left where `phase_seconds` of steady progress let
/// it be estimated.
std::string status_text(Progress::Phase phase, const char* format, std::uint64_t done,
                        std::uint64_t total, double seconds, double phase_seconds,
                        unsigned columns);

/// A status line on standard error, shown from half a second into the run and
/// rewritten in place at most ten times a second by a thread of its own, which
/// only reads `progress`. Its end erases it, so the terminal shows what a run
/// without it leaves, and the run's messages, which `main` writes after it, stand alone.
class StatusLine {
  public:
    /// Whether one may be shown: standard error is a terminal, and this
    /// process is in its foreground group.
    static bool wanted();

    /// Whether that terminal takes the escape sequence that erases a line:
    /// its TERM is set and not "dumb" (Emacs's shell buffer, say, would show it).
    static bool terminal_erases();

    explicit StatusLine(const Progress& progress);
    ~StatusLine();
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

  private:
    // Erases the line, if one is shown, and shows no more.
    void finish();
    void report(const std::stop_token& stop);

    const Progress& progress_;
    std::mutex mutex_;
    std::condition_variable_any tick_;
    bool finished_ = false;
    std::jthread thread_;  // last: it starts once the rest is ready; none if none could be had
};
