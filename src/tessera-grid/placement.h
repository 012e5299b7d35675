#pragma once

#include <string>

/// Where a grid lies, as a world file says it of the picture drawn from it:
/// a cell's size and turn across and down, and the centre of the top-left cell.
struct Placement {
    double across_x = 0;  // A: x a column further right
    double across_y = 0;  // D: y a column further right
    double down_x = 0;    // B: x a row further down
    double down_y = 0;    // E: y a row further down, below 0 where y falls
    double centre_x = 0;  // C
    double centre_y = 0;  // F

    /// Whether it places cells of any size (one cell alone of an x,y,value
    /// file has none).
    [[nodiscard]] bool sized() const { return across_x * down_y - across_y * down_x != 0; }
};

/// A world file's text: its six numbers, one a line, each the shortest text
/// that reads back to the same double.
std::string world_file_text(const Placement& placement);
