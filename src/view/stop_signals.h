#pragma once

#include <sys/types.h>

#include <string>

#include "view/refusal.h"

/// Ctrl-C, a hang-up or a kill ends the run only once what it made on the way
/// is gone: the handlers note the signal and pass it to the programs running
/// for us, and the run, told by `stop_signal()`, undoes its work and then ends
/// by the same signal through `end_by_stop_signal()`.
void catch_stop_signals();

/// The signal that asked the run to stop, or 0.
int stop_signal();

/// Refused once a stop signal has come ("WHAT: stopped by SIGTERM"), so that
/// no step that a signal cut short is taken for whole, nor the page put in place.
Outcome<> not_stopped(const std::string& what);

/// The process that a stop signal is passed on to, or 0 for none; at most a
/// few run at once.
void set_running_program(int slot, pid_t process);
inline constexpr int RUNNING_PROGRAM_SLOTS = 2;

/// Ends the process by the signal that asked it to stop, as if never caught.
[[noreturn]] void end_by_stop_signal();
