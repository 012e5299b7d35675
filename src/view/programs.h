#pragma once

#include <optional>
#include <string>
#include <vector>

#include "view/refusal.h"

/// Where `name` is found on PATH as an executable file, as the shell finds it.
std::optional<std::string> find_program(const std::string& name);

/// One program's words, the first its path.
using Command = std::vector<std::string>;

/// Runs `commands` as a pipeline, each one's standard output the next one's
/// standard input, the last one's going to `output_fd` (or ours, for -1), and
/// waits for all. Their error messages go to `error_fd`, or our standard error. A program
/// ended by SIGPIPE is no failure of its own: its reader took all it wanted, or
/// failed, and says so. Refused with `what` where one failed or the run was
/// asked to stop.
Outcome<> run_pipeline(const std::vector<Command>& commands, const std::string& what,
                       int output_fd = -1, int error_fd = -1);
