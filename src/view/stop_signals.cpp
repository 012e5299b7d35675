/*
 * Records the latest stop signal in `stopped_by` and sends SIGTERM to the processes held in
 * `running`. After `catch_stop_signals` installs the handler, the run has to poll `stop_signal` or
 * `not_stopped` between its steps, since the handler itself ends nothing. `end_by_stop_signal`
 * comes last and needs a signal to have been noted.
 */
#include "view/stop_signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/signals.h"

namespace {

constexpr int STOP_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXCPU, SIGXFSZ};

std::atomic<int> stopped_by{0};
std::atomic<pid_t> running[RUNNING_PROGRAM_SLOTS] = {};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void note_stop(int signal_number) {
    const int saved_errno = errno;  // the interrupted call's, which kill may overwrite
    stopped_by.store(signal_number);
    for (const std::atomic<pid_t>& program : running) {
        // An empty slot holds 0, and kill with 0 would signal our whole process group.
        if (const pid_t process = program.load(); process > 0) {
            kill(process, SIGTERM);
        }
    }
    errno = saved_errno;
}

}  // namespace

void catch_stop_signals() {
    for (const int signal_number : STOP_SIGNALS) {
        struct sigaction current = {};
        sigaction(signal_number, nullptr, &current);
        if (current.sa_handler == SIG_IGN) {
            continue;  // as nohup or a background job left it
        }
        struct sigaction action = {};
        action.sa_handler = note_stop;
        // With every signal blocked meanwhile, a second stop signal waits until this one is noted
        // and passed on.
        sigfillset(&action.sa_mask);
        action.sa_flags = SA_RESTART;  // our own reads and writes go on; the run looks at the flag
        sigaction(signal_number, &action, nullptr);
    }
}

int stop_signal() {
    return stopped_by.load();
}

Outcome<> not_stopped(const std::string& what) {
    if (const int signal_number = stop_signal(); signal_number != 0) {
        return Refusal{what + ": stopped by SIG" + sigabbrev_np(signal_number)};
    }
    return {};
}

void set_running_program(int slot, pid_t process) {
    running[slot].store(process);
}

void end_by_stop_signal() {
    const int signal_number = stopped_by.load();
    raise_with_default_action(signal_number);
    // Reached only if raising the signal did not end the process; SIGTERM, 15, then gives status
    // 143.
    std::_Exit(128 + signal_number);
}
