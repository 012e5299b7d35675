#pragma once

#include "base/expected.h"
#include "cli/command_line.h"

/// One run of the tool for an accepted command line, as a list of steps, each
/// a call into the room that does it: the rules and their echo, the checks of
/// the output, the input opened, a file counted or a pipe streamed, the
/// picture's size, memory and format checked, the picture drawn and saved, and
/// on a terminal what the user should know of it. The first step that fails
/// ends the run with its failure, which the caller tells; nothing is written
/// to the output then. Rules without a default rule are a command line's
/// fault: refused as one (`refuse_command_line`), which ends the process.
Expected<void> run(const CommandLine& command_line);
