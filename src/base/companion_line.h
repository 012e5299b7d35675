#pragma once

#include <string_view>

/// What the companion programs do with a command line they end at, as
/// coreutils' programs do: help on standard output, status 0 only if it all
/// got there; a refusal on standard error, status 1.

/// Tells `message` on standard error as each program's own messages begin,
/// with a capital, after the program's name, and ends it with a full stop:
/// "tessera-view: Cannot read 'x.png': ...".
void tell(const char* program_name, std::string_view message);

/// argv[0], or `fallback` for a program started without a name.
const char* program_name_of(int argc, char* argv[], const char* fallback);

/// Prints "Usage: PROGRAM" and `usage` and ends the process.
[[noreturn]] void print_companion_help(const char* program_name, const char* usage);

/// Prints `message` (none when null: getopt_long has said what) and where
/// to find help, and ends the process.
[[noreturn]] void refuse_companion_line(const char* program_name, const char* message);
