#pragma once

#include <csignal>
#include <string>

/// The signals that end a run (the set GNU sort cleans up for): from
/// `remove_temporary_files_on_signals` on, each removes the named temporary
/// file of a save under way before it ends the process with its default
/// action. A signal that the process was started ignoring stays ignored.
/// SIGTSTP erases a status line before the process stops (see below).
void remove_temporary_files_on_signals();

/// While it lives, the signals above are blocked on the calling thread, so
/// that the temporary's name changes hands whole.
class SignalsBlocked {
  public:
    SignalsBlocked();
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
