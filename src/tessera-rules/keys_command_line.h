#pragma once

#include <string>
#include <vector>

/// tessera-rules' command line, its own. Every text points into the
/// process's argument vector.
struct KeysCommandLine {
    const char* program_name = "tessera-rules";
    const char* rule_text = nullptr;   // absent: every key gets a color of the palette
    bool counts = false;               // the table of counts, not the rule text
    bool ordered = false;              // the keys in their order, along a ramp
    std::vector<std::string> first;    // ordered: these keys first, in this order
    std::vector<std::string> no_data;  // ordered: these keys, and nodata, off the ramp
    std::vector<const char*> grids;    // counted together
};

/// Reads the command line; help and a refused command line are printed here,
/// and end the process, as coreutils' programs do.
KeysCommandLine parse_keys_command_line(int argc, char* argv[]);
