#pragma once

/// What the companion programs do with a command line they end at, as
/// coreutils' programs do: help on standard output, status 0 only if it all
/// got there; a refusal on standard error, status 1.

/// argv[0], or `fallback` for a program started without a name.
const char* program_name_of(int argc, char* argv[], const char* fallback);

/// Prints "Usage: PROGRAM" and `usage` and ends the process.
[[noreturn]] void print_companion_help(const char* program_name, const char* usage);

/// Prints `message` (none when null: getopt_long has said what) and where
/// to find help, and ends the process.
[[noreturn]] void refuse_companion_line(const char* program_name, const char* message);
