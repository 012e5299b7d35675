#include "cli/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/signals.h"
#include "base/whole_io.h"

namespace {

constexpr auto FIRST_SHOWN = std::chrono::milliseconds(500);
constexpr auto REWRITTEN_EVERY = std::chrono::milliseconds(100);
constexpr unsigned WIDEST_BAR = 30;

std::string phase_name(Progress::Phase phase, const char* format) {
    switch (phase) {
        case Progress::Phase::counting:
            return "counting";
        case Progress::Phase::reading:
            return "reading";
        case Progress::Phase::drawing:
            return "drawing";
        case Progress::Phase::saving:
            return std::string("saving ") + format;
        case Progress::Phase::starting:
            break;
    }
    return "starting";
}

std::string seconds_text(double seconds) {
    char text[32];
    if (seconds < 60) {
        (void)std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        // The fraction is dropped: 125.7 becomes "2 min 05 s".
        const auto whole = static_cast<long>(seconds);
        (void)std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
    }
    return text;
}

// A status line is not worth a failed run: a write that fails is let go.
void show(std::string_view text) {
    (void)write_all(STDERR_FILENO, text);
}

unsigned terminal_columns() {
    struct winsize size = {};
    // A terminal that gives no width, or a width of 0, is taken as 80 columns.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return 80;
    }
    return size.ws_col;
}

}  // namespace

std::string in_units(std::uint64_t bytes) {
    // data() of these views goes to snprintf below, which works because each covers a whole
    // literal with its closing zero.
    static constexpr std::string_view UNITS[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    auto value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // 24,000,000,000 is divided three times and gives "24.0 GB"; the bound on `unit` keeps the
    // largest amounts in EB.
    while (value >= 1000.0 && unit + 1 < std::size(UNITS)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        (void)std::snprintf(text, sizeof text, "%llu bytes",
                            static_cast<unsigned long long>(bytes));
    } else {
        (void)std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit].data());
    }
    return text;
}

std::string status_text(Progress::Phase phase, const char* format, std::uint64_t done,
                        std::uint64_t total, double seconds, double phase_seconds,
                        unsigned columns) {
    const std::string name = phase_name(phase, format);
    const std::string spent = seconds_text(seconds);
    const std::size_t widest = columns > 1 ? columns - 1 : 0;
    std::string text;
    if (total > 0) {
        // A known whole: the bar stops short of full until the phase ends.
        const double share = std::min(static_cast<double>(done) / static_cast<double>(total), 0.99);
        char percent[8];
        (void)std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(share * 100));
        std::string left;
        if (share >= 0.05 && share < 0.99 && phase_seconds >= 1) {
            left = ", about " + seconds_text(phase_seconds * (1 - share) / share) + " left";
        }
        const std::size_t fixed =
            name.size() + 3 + 1 + std::string(percent).size() + 2 + spent.size();
        if (fixed + left.size() + 10 > widest) {
            left.clear();
        }
        const std::size_t bar = std::min<std::size_t>(
            WIDEST_BAR, widest > fixed + left.size() ? widest - fixed - left.size() : 0);
        if (bar >= 10) {
            const auto filled = static_cast<std::size_t>(share * static_cast<double>(bar));
            text = name + " [" + std::string(filled, '#') + std::string(bar - filled, '.') + "] " +
                   percent + "  " + spent + left;
        } else {
            text = name + " " + percent + "  " + spent;
        }
    } else {
        // A writer may hold its first bytes back a while: no count until some come.
        const bool counted =
            phase != Progress::Phase::starting && (phase != Progress::Phase::saving || done > 0);
        text = name + "  " + (counted ? in_units(done) + "  " : "") + spent;
    }
    if (text.size() > widest) {
        text.resize(widest);
    }
    return text;
}

// Asked again before each rewrite and before the erase, since the shell can move the process to
// the background at any time.
bool StatusLine::wanted() {
    return isatty(STDERR_FILENO) == 1 && tcgetpgrp(STDERR_FILENO) == getpgrp();
}

bool StatusLine::terminal_erases() {
    const char* const term = std::getenv("TERM");  // NOLINT(concurrency-mt-unsafe): before threads
    return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

// The new thread inherits the mask blocked here, which leaves the signals that end or stop the run
// to other threads; `kept` restores this thread's mask when the constructor returns.
StatusLine::StatusLine(const Progress& progress) : progress_(progress) {
    const SignalsBlocked kept(SignalsBlocked::Which::all_but_faults);
    try {
        thread_ = std::jthread([this](const std::stop_token& stop) { report(stop); });
    } catch (const std::system_error&) {
        // No thread to be had (a process or group limit): the run goes on without a line.
    }
}

// The line is erased before the join, and the join comes before the mutex and condition the thread
// uses are destroyed. Without a thread there is nothing to join.
StatusLine::~StatusLine() {
    finish();
    if (thread_.joinable()) {
        thread_.request_stop();
        tick_.notify_all();
        thread_.join();
    }
}

// A line that Ctrl-Z erased is gone, and a run that ends in the background
// leaves the terminal, whose line now holds the shell's prompt, alone.
void StatusLine::finish() {
    const std::lock_guard lock(mutex_);
    if (status_line_shown()) {
        set_status_line_shown(false);
        if (wanted()) {
            show(ERASE_STATUS_LINE);
        }
    }
    finished_ = true;
}

void StatusLine::report(const std::stop_token& stop) {
    const auto start = std::chrono::steady_clock::now();
    auto phase_start = start;
    Progress::Phase phase = Progress::Phase::starting;
    std::unique_lock lock(mutex_);
    while (!finished_ && !stop.stop_requested()) {
        tick_.wait_for(lock, stop, REWRITTEN_EVERY, [] { return false; });
        const auto now = std::chrono::steady_clock::now();
        const Progress::Phase current = progress_.phase.load(std::memory_order_acquire);
        if (current != phase) {
            phase = current;
            phase_start = now;
        }
        if (finished_ || stop.stop_requested() || now - start < FIRST_SHOWN || !wanted()) {
            continue;
        }
        const std::uint64_t done = phase == Progress::Phase::drawing
                                       ? progress_.rows.load(std::memory_order_relaxed)
                                       : progress_.done.load(std::memory_order_relaxed);
        const std::string text = status_text(
            phase, progress_.format.load(std::memory_order_relaxed), done,
            progress_.total.load(std::memory_order_relaxed),
            std::chrono::duration<double>(now - start).count(),
            std::chrono::duration<double>(now - phase_start).count(), terminal_columns());
        // The text over the line's start, and what the last one had beyond it erased.
        show_status_line("\r" + text + "\033[K");
    }
}
