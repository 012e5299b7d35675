#pragma once

#include <string_view>

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>

/// The signals that end a run, for both programs: which a thread blocks, what
/// the handler undoes at once (the status line, a save's temporary file, the
/// programs started for us), and whether the run then ends there or unwinds
/// first. tessera replaces one file, whose temporary the handler can remove;
/// tessera-view replaces a directory of thousands, which only the run itself
/// can remove, so it unwinds.

/// What the run does once the handler has undone what it can.
enum class OnEndingSignal : std::uint8_t {
    /// Ends at once by the signal, as if it had never been caught.
    end_at_once,
    /// Goes on to undo its work: a call the signal finds blocked fails with
    /// EINTR rather than going on, every step asks `ending_signal()`, and
    /// `end_by_ending_signal()` ends the process once the work is gone.
    unwind,
};

/// Catches the signals that end a run (the set GNU sort cleans up for); a
/// signal that the process was started ignoring stays ignored (nohup, a
/// background job). SIGTSTP erases a status line before the process stops.
void catch_ending_signals(OnEndingSignal then);

/// The signal that asked the run to end, or 0 (unwinding only).
int ending_signal();

/// Ends the process by `ending_signal()`, as if it had never been caught.
[[noreturn]] void end_by_ending_signal();

/// While it lives, signals are blocked on the calling thread and on the
/// threads it starts, which inherit its mask.
class SignalsBlocked {
  public:
    enum class Which : std::uint8_t {
        /// The signals above: what the handler reads changes hands whole.
        ending_the_run,
        /// Every signal but those a thread's own instructions raise (a fault,
        /// a trap), for starting threads: the signals that end or stop the run
        /// all reach the main thread, which knows what there is to undo.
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

/// A program started for us, which an ending signal is passed on to (as
/// SIGTERM) until `forget_child`; false where as many run already as the
/// handler can hold.
bool register_child(pid_t process);
void forget_child(pid_t process);

/// What erases a status line: back to its start, and the line cleared.
inline constexpr char ERASE_STATUS_LINE[] = "\r\033[K";

/// Whether a status line stands on standard error: a signal that ends the run
/// erases it first, so that the terminal shows what a run without one leaves,
/// and so does SIGTSTP (Ctrl-Z) before the process stops.
void set_status_line_shown(bool shown);

/// Whether it still stands: false once a signal erased it.
bool status_line_shown();

/// Writes `text`, the status line, over the line and marks it standing,
/// unless a signal that ends the run has come. A signal that comes while it
/// is written lets the write finish first, so that its erasing comes after
/// the line and not before it.
void show_status_line(std::string_view text);
