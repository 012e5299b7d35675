#pragma once

#include <vector>

/// tessera-view's command line: its own, beside tessera's. Every text points
/// into the process's argument vector.
struct ViewCommandLine {
    const char* program_name = "tessera-view";
    const char* rule_text = nullptr;  // absent: no legend and no keys
    std::vector<const char*> pictures;
    const char* directory = nullptr;
};

/// Reads the command line; help and a refused command line are printed here,
/// and end the process, as coreutils' programs do.
ViewCommandLine parse_view_command_line(int argc, char* argv[]);
