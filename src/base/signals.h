#pragma once

#include <csignal>
#include <cstdint>
#include <string>

/// tessera's signals: which a thread blocks, what a signal that ends or stops
/// the run undoes first (the save's temporary file, the status line), and the
/// handlers that undo it. tessera-view's stop signals are its own
/// (view/stop_signals.h), but for `raise_with_default_action`.

/// The signals that end a run (the set GNU sort cleans up for): from
/// `remove_temporary_files_on_signals` on, each removes the named temporary
/// file of a save under way before it ends the process with its default
/// action. A signal that the process was started ignoring stays ignored.
/// SIGTSTP erases a status line before the process stops (see below).
void remove_temporary_files_on_signals();

/// While it lives, signals are blocked on the calling thread and on the
/// threads it starts, which inherit its mask.
class SignalsBlocked {
  public:
    enum class Which : std::uint8_t {
        /// The signals above: the temporary's name changes hands whole.
        ending_the_run,
        /// Every signal but those a thread's own instructions raise (a fault,
        /// a trap), for starting threads: the signals that end or stop the run
        /// all reach the main thread, which knows the save's temporary.
        all_but_faults,
    };

    explicit SignalsBlocked(Which which);
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

  private:
    sigset_t previous_{};
};

/// The one temporary file a signal removes: `name` in the directory `directory`
/// (a descriptor that stays open while it is set). Call with the signals
/// blocked; a name too long for the handler's copy is not set, and false returned.
bool set_pending_temporary(int directory, const std::string& name);

/// No temporary for a signal to remove. Call with the signals blocked.
void clear_pending_temporary();

/// Whether a status line stands on standard error: a signal that ends the run
/// erases it first, so that the terminal shows what a run without one leaves,
/// and so does SIGTSTP (Ctrl-Z) before the process stops, which
/// `remove_temporary_files_on_signals` catches too unless it was ignored.
void set_status_line_shown(bool shown);

/// Whether it still stands: false once a signal erased it.
bool status_line_shown();

/// Raises `signal_number` with its default action, unblocked on this thread:
/// what a caught signal does once its handler has undone what it must, as if
/// it had never been caught. Async-signal-safe.
void raise_with_default_action(int signal_number);
