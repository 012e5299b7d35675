#include "base/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr int CLEANED_UP_SIGNALS[] = {SIGALRM, SIGHUP,  SIGINT,    SIGPIPE, SIGPOLL, SIGPROF,
                                      SIGQUIT, SIGTERM, SIGVTALRM, SIGXCPU, SIGXFSZ};

// All that the handler undoes, in the one place it can reach without being
// told. The temporary's name is plain data, written only with the signals
// blocked, so that the handler never sees half of it; the status line's flag
// is set by that line's own thread: an atomic, which lock-free is also safe to
// read in a signal handler.
struct CleanUp {
    int directory = -1;
    char name[64] = {};
    volatile std::sig_atomic_t temporary_pending = 0;
    std::atomic<bool> status_line_shown{false};
};
CleanUp clean_up;
static_assert(std::atomic<bool>::is_always_lock_free);

// Erases a status line that stands, and marks it gone; async-signal-safe.
void erase_status_line() {
    if (clean_up.status_line_shown.exchange(false)) {
        constexpr char ERASE[] = "\r\033[K";
        [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, ERASE, sizeof ERASE - 1);
    }
}

void remove_temporary_and_end(int signal_number) {
    if (clean_up.temporary_pending != 0) {
        unlinkat(clean_up.directory, clean_up.name, 0);
    }
    erase_status_line();
    // The action is back to the default (SA_RESETHAND): the signal raised
    // again ends the process as if it had never been caught.
    (void)raise(signal_number);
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

// Ignored by whoever started the run (nohup, a background job): it stays so.
bool ignored_at_start(int signal_number) {
    struct sigaction current = {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

sigset_t cleaned_up_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal_number : CLEANED_UP_SIGNALS) {
        sigaddset(&signals, signal_number);
    }
    return signals;
}

}  // namespace

SignalsBlocked::SignalsBlocked(Which which) {
    sigset_t signals = cleaned_up_signals();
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

void remove_temporary_files_on_signals() {
    if (!ignored_at_start(SIGTSTP)) {
        catch_stop();
    }
    for (const int signal_number : CLEANED_UP_SIGNALS) {
        if (ignored_at_start(signal_number)) {
            continue;
        }
        struct sigaction action = {};
        action.sa_handler = remove_temporary_and_end;
        action.sa_mask = cleaned_up_signals();
        action.sa_flags = SA_RESETHAND;
        sigaction(signal_number, &action, nullptr);
    }
}

void set_status_line_shown(bool shown) {
    clean_up.status_line_shown.store(shown);
}

bool status_line_shown() {
    return clean_up.status_line_shown.load();
}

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
