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

/// Refused both when no -c is given and when the rules hold no default rule.
inline constexpr const char* NO_DEFAULT_RULE_MESSAGE =
    "You have to specify at least the <default> color transformation rule.\n";

/// Writes `message`, then the usage text, to standard error and ends the
/// process with status 1.
[[noreturn]] void refuse_command_line(const char* program_name, const char* message);

/// Writes the usage text to `stream` and ends the process with `status`
/// (a normal exit: buffered output is flushed). Help (-h) writes it to
/// standard output, and ends with status 1 and the reason where it was lost.
[[noreturn]] void print_usage(const char* program_name, std::ostream& stream, int status);
