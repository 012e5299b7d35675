#pragma once

#include <cstdint>
#include <vector>

/// What a run makes: the page of pictures, the part of a band (--part), the
/// page of parts given in place of pictures (a merge), or the page of frames
/// (--frames), or an animation of frames (--animation).
enum class ViewMode : std::uint8_t { page, part, merge, frames, animation };

/// tessera-view's command line: its own, beside tessera's. Every text points
/// into the process's argument vector.
struct ViewCommandLine {
    const char* program_name = "tessera-view";
    const char* rule_text = nullptr;  // absent: no legend and no keys
    // With --part=I/ROWS: the part of band `part_band` (from 1) of a grid cut
    // every `part_rows` rows, made from the one picture into `directory`.
    std::uint64_t part_band = 0;
    std::uint64_t part_rows = 0;
    std::vector<const char*> pictures;  // or parts, to be merged into the page
    const char* directory = nullptr;
    const char* animation = nullptr;  // the file an animation of the pictures goes to
    unsigned rate = 10;               // its frames a second
    ViewMode mode = ViewMode::page;
};

/// Reads the command line and the mode it asks for, a merge where the first
/// picture given is a part; help and a refused command line are printed
/// here, and end the process, as coreutils' programs do.
ViewCommandLine parse_view_command_line(int argc, char* argv[]);
