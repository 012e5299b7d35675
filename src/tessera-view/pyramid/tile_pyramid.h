#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessera-view/pictures/pictures.h"
#include "tessera-view/pyramid/color_counts.h"
#include "tessera-view/pyramid/pyramid_shape.h"

/// What a pyramid of a picture is to hold beside its tiles.
struct PyramidPlan {
    /// Its native level: `shape.zoom` levels above it, down to level 0, and
    /// its rows of tiles numbered from `shape.first_row` (a part's are the
    /// page's), halved at each level up.
    PyramidShape shape;
    /// Whether it counts the pixels of each color in every level (a page
    /// without a legend has no use for them).
    bool count = false;
    /// Where level 0's pixels go with their counts, as a counted strip, for
    /// the levels above it to be made from; -1 for none.
    int counted_strip = -1;
};

/// Makes `tiles/ZOOM/ROW/COLUMN.png` in the directory `page` and the blank tile: the native
/// level exact, each level above half the one below, its pixels as
/// `ZoomedOutLevels` makes them, down to level 0, each PNG as vips' tiler
/// writes it. The pictures are read once, as they stream, never whole; `vips`
/// reads what is read only through it. Gives, where the plan asks, how many
/// pixels of each color every level holds, level 0 first.
Outcome<PyramidCounts> make_tile_pyramid(const Pictures& pictures, const PyramidPlan& plan,
                                         int page, const std::optional<std::string>& vips);

/// Makes `tiles/ZOOM/ROW/COLUMN.png` in the directory `page` for the levels 0 to `levels`
/// - 1 above a level of `width` x `height` whose counted strips `strips`
/// hold, read in order, each after its header; with `count`, gives those
/// levels' counts.
Outcome<PyramidCounts> make_levels_above(const std::vector<int>& strips, std::uint64_t width,
                                         std::uint64_t height, int levels, int page, bool count);

/// What every tile is made with, as one text: what parts must share.
std::string tile_options_text();
