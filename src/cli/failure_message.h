#pragma once

#include <string>

#include "base/failure.h"
#include "cli/command_line.h"

/// What standard error says of `failure` in a run of `command_line`: one line
/// naming what failed and why, and "Could not save image." after every
/// failure to make or save the picture. The texts of the guide's "Messages" table.
std::string failure_message(const Failure& failure, const CommandLine& command_line);
