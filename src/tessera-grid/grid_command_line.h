#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// What kind of file the input is: a raster GDAL reads, x,y,value lines, or
/// a CSV of cells; `sniffed` until the file has been looked at.
enum class InputKind : std::uint8_t { sniffed, raster, xyz, csv };

/// tessera-grid's command line, its own. Texts point into the process's
/// argument vector; the numbers are read here, so that a run starts only
/// with values it can use.
struct GridCommandLine {
    const char* program_name = "tessera-grid";
    const char* input = nullptr;
    const char* output = nullptr;  // absent: standard output
    const char* world = nullptr;   // a world file of the raster's placement
    InputKind kind = InputKind::sniffed;
    int band = 1;
    const char* nodata = nullptr;  // as written: a raster reads it as its band's type
    bool y_up = false;
    bool header = false;
    bool row_names = false;
    std::vector<double> class_bounds;      // rising
    std::vector<std::string> class_names;  // one more than the bounds
};

/// Reads the command line; help and a refused command line are printed here,
/// and end the process, as coreutils' programs do.
GridCommandLine parse_grid_command_line(int argc, char* argv[]);
