#include "base/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/whole_io.h"

namespace {

constexpr int ENDING_SIGNALS[] = {SIGALRM, SIGHUP,  SIGINT,    SIGPIPE, SIGPOLL, SIGPROF,
                                  SIGQUIT, SIGTERM, SIGVTALRM, SIGXCPU, SIGXFSZ};

// The programs that run at once: a vips that decodes, one that tiles the
// picture and one for each level above it, of which a picture of 2^31 pixels
// a side has 23.
constexpr int CHILD_SLOTS = 32;

// All that the handler undoes, in the one place it can reach without being
// told. The temporary's name is plain data, written only with the signals
// blocked, so that the handler never sees half of it; the rest are atomics,
// which lock-free are also safe to use in a signal handler.
struct CleanUp {
    int directory = -1;
    char name[64] = {};
    volatile std::sig_atomic_t temporary_pending = 0;
    std::atomic<bool> status_line_shown{false};
    std::atomic<bool> status_line_written{false};  // a write of it under way
    std::atomic<pid_t> children[CHILD_SLOTS] = {};
    std::atomic<int> ending_signal{0};
    OnEndingSignal then = OnEndingSignal::end_at_once;
};
CleanUp clean_up;
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Raised with its default action, unblocked on this thread: what a caught
// signal does once its handler has undone what it must.
void raise_with_default_action(int signal_number) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal_number, &action, nullptr);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    (void)raise(signal_number);
}

// Erases a status line that stands, and marks it gone; async-signal-safe.
// A write of the line under way (on the status line's thread) is let finish
// first, a bounded while: a terminal held by Ctrl-S does not hold the signal.
void erase_status_line() {
    for (int waited = 0; clean_up.status_line_written.load() && waited < 100; ++waited) {
        const timespec millisecond = {0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    if (clean_up.status_line_shown.exchange(false)) {
        [[maybe_unused]] const ssize_t ignored =
            write(STDERR_FILENO, ERASE_STATUS_LINE, sizeof ERASE_STATUS_LINE - 1);
    }
}

void undo_and_end(int signal_number) {
    const int saved_errno = errno;  // the interrupted call's, for the run that unwinds
    clean_up.ending_signal.store(signal_number);
    if (clean_up.temporary_pending != 0) {
        unlinkat(clean_up.directory, clean_up.name, 0);
    }
    erase_status_line();
    for (const std::atomic<pid_t>& child : clean_up.children) {
        if (const pid_t process = child.load(); process > 0) {
            kill(process, SIGTERM);
        }
    }
    if (clean_up.then == OnEndingSignal::end_at_once) {
        raise_with_default_action(signal_number);
    }
    errno = saved_errno;
}

void erase_and_stop(int signal_number);

void catch_stop() {
    struct sigaction action = {};
    action.sa_handler = erase_and_stop;
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
}

// Ctrl-Z: the line goes before the process stops, and the shell's prompt then
// has the line to itself. Continued, the status line's thread shows it again
// only in the foreground.
void erase_and_stop(int signal_number) {
    const int saved_errno = errno;
    erase_status_line();
    // Stopped as if never caught; caught again once continued.
    raise_with_default_action(signal_number);
    catch_stop();
    errno = saved_errno;
}

bool ignored_at_start(int signal_number) {
    struct sigaction current = {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

sigset_t ending_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal_number : ENDING_SIGNALS) {
        sigaddset(&signals, signal_number);
    }
    return signals;
}

}  // namespace

void catch_ending_signals(OnEndingSignal then) {
    clean_up.then = then;
    if (!ignored_at_start(SIGTSTP)) {
        catch_stop();
    }
    for (const int signal_number : ENDING_SIGNALS) {
        if (ignored_at_start(signal_number)) {
            continue;
        }
        struct sigaction action = {};
        action.sa_handler = undo_and_end;
        action.sa_mask = ending_signals();
        // Ending at once, the action is back to the default for the signal
        // raised again. Unwinding, a second signal finds the same handler,
        // and no call is restarted: a blocked one ends too.
        action.sa_flags = then == OnEndingSignal::end_at_once ? SA_RESETHAND : 0;
        sigaction(signal_number, &action, nullptr);
    }
}

int ending_signal() {
    return clean_up.ending_signal.load();
}

void end_by_ending_signal() {
    const int signal_number = ending_signal();
    raise_with_default_action(signal_number);
    std::_Exit(128 + signal_number);
}

SignalsBlocked::SignalsBlocked(Which which) {
    sigset_t signals = ending_signals();
    if (which == Which::all_but_faults) {
        sigfillset(&signals);
        for (const int own : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
            sigdelset(&signals, own);
        }
    }
    pthread_sigmask(SIG_BLOCK, &signals, &previous_);
}

SignalsBlocked::~SignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool set_pending_temporary(int directory, const std::string& name) {
    if (name.size() >= sizeof clean_up.name) {
        return false;
    }
    std::memcpy(clean_up.name, name.c_str(), name.size() + 1);
    clean_up.directory = directory;
    clean_up.temporary_pending = 1;
    return true;
}

void clear_pending_temporary() {
    clean_up.temporary_pending = 0;
}

bool register_child(pid_t process) {
    for (std::atomic<pid_t>& child : clean_up.children) {
        pid_t free = 0;
        if (child.compare_exchange_strong(free, process)) {
            if (ending_signal() != 0) {
                kill(process, SIGTERM);  // the signal came before it could be told
            }
            return true;
        }
    }
    return false;
}

void forget_child(pid_t process) {
    for (std::atomic<pid_t>& child : clean_up.children) {
        pid_t known = process;
        child.compare_exchange_strong(known, 0);
    }
}

void set_status_line_shown(bool shown) {
    clean_up.status_line_shown.store(shown);
}

bool status_line_shown() {
    return clean_up.status_line_shown.load();
}

// The writer marks its write, then looks for a signal; the handler marks the
// signal, then looks for a write (sequentially consistent, both): either the
// writer sees the signal and does not write, or the handler sees the write
// and waits for it.
void show_status_line(std::string_view text) {
    clean_up.status_line_written.store(true);
    if (clean_up.ending_signal.load() == 0) {
        clean_up.status_line_shown.store(true);
        (void)write_all(STDERR_FILENO, text);
    }
    clean_up.status_line_written.store(false);
}
