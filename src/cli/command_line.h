#pragma once

#include <ostream>

/// What the command line asks for. Every text points into the process's
/// argument vector, which outlives the run; nothing is copied. Null means absent.
struct CommandLine {
    const char* program_name = nullptr;
    const char* input_path = nullptr;
    const char* output_path = nullptr;
    const char* rule_text = nullptr;
};

/// Scans and validates the argument vector with getopt_long and fills
/// `command_line`. Returns only with all four texts set: help ends the process
/// with status 0, and every error ends it with a message and the usage text on
/// standard error and status 1.
void parse_command_line(int argc, char* argv[], CommandLine& command_line);

/// Writes the usage text to `stream` and ends the process with `status`
/// (a normal exit: buffered output is flushed).
[[noreturn]] void print_usage(const char* program_name, std::ostream& stream, int status);
