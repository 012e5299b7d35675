#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "view/color_counts.h"
#include "view/page_directory.h"
#include "view/pictures.h"

/// The tiles' side in pixels.
inline constexpr std::uint64_t TILE_SIZE = 256;

/// The zoom level at which a tile pixel is a picture pixel; level 0 is one tile.
int native_zoom(std::uint64_t width, std::uint64_t height);

/// The pyramid of a picture: its native level, and that level's tiles, found
/// once for the tiler, the key scripts and the page.
struct PyramidShape {
    int zoom = 0;
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
    std::uint64_t first_row = 0;  // of a part's tiles: the page's row of its first

    static PyramidShape of(std::uint64_t width, std::uint64_t height) {
        return {native_zoom(width, height), (height + TILE_SIZE - 1) / TILE_SIZE,
                (width + TILE_SIZE - 1) / TILE_SIZE};
    }
};

/// Makes `tiles/ZOOM/ROW/COLUMN.png` in `page` with vips: PNG tiles, the
/// native level exact, each level above half the one below, its pixels as
/// `ZoomedOutLevels` makes them, down to level 0. Bands are joined as they
/// stream, never whole. With `counted`, level 0's pixels are written there
/// too as a counted strip, for the levels above it to be made from. Gives
/// how many pixels of each color every level holds, level 0 first.
Outcome<PyramidCounts> make_tile_pyramid(const Pictures& pictures, const PyramidShape& shape,
                                         const PageDirectory& page, const std::string& vips,
                                         int counted = -1);

/// Makes `tiles/ZOOM/ROW/COLUMN.png` in `page` for the levels 0 to `levels`
/// - 1 above a level of `width` x `height` whose counted strips `strips`
/// hold, read in order, each after its header; gives those levels' counts.
Outcome<PyramidCounts> make_levels_above(const std::vector<int>& strips, std::uint64_t width,
                                         std::uint64_t height, int levels,
                                         const PageDirectory& page, const std::string& vips);

/// The options every tile is made with, as one text: what parts must share.
std::string tile_options_text();
