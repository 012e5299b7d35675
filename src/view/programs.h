#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "view/refusal.h"

/// Where `name` is found on PATH as an executable file, as the shell finds it.
std::optional<std::string> find_program(const std::string& name);

/// One program's words, the first its path.
using Command = std::vector<std::string>;

/// Where a program's standard streams go: a descriptor of ours, or -1 for
/// the one we have ourselves.
struct Streams {
    int input = -1;
    int output = -1;
    int error = -1;
};

/// A program running for us, which a stop signal is passed on to (in `slot`
/// of the handlers' list); ended and waited for on destruction, unless
/// `finish` waited already.
class RunningProgram {
  public:
    static Outcome<RunningProgram> start(const Command& command, const Streams& streams, int slot);

    RunningProgram(RunningProgram&& other) noexcept;
    RunningProgram& operator=(RunningProgram&&) = delete;
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram();

    /// Waits for its end; refused with `what` unless it ended well.
    Outcome<> finish(const std::string& what);

  private:
    RunningProgram(std::string name, pid_t process, int slot)
        : name_(std::move(name)), process_(process), slot_(slot) {}

    std::string name_;
    pid_t process_ = -1;
    int slot_ = 0;
};

/// Starts `command` and waits for it.
Outcome<> run_program(const Command& command, const std::string& what, const Streams& streams = {});
