#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessera-view/color_counts.h"
#include "tessera-view/page_directory.h"
#include "tessera-view/pictures.h"
#include "tessera-view/pyramid_shape.h"

/// Makes `tiles/ZOOM/ROW/COLUMN.png` in `page` with vips: PNG tiles, the
/// native level exact, each level above half the one below, its pixels as
/// `ZoomedOutLevels` makes them, down to level 0. Bands are joined as they
/// stream, never whole. With `counted`, level 0's pixels are written there
/// too as a counted strip, for the levels above it to be made from. With
/// `count`, gives how many pixels of each color every level holds, level 0
/// first (a page without a legend has no use for them).
Outcome<PyramidCounts> make_tile_pyramid(const Pictures& pictures, const PyramidShape& shape,
                                         const PageDirectory& page, const std::string& vips,
                                         bool count, int counted = -1);

/// Makes `tiles/ZOOM/ROW/COLUMN.png` in `page` for the levels 0 to `levels`
/// - 1 above a level of `width` x `height` whose counted strips `strips`
/// hold, read in order, each after its header; with `count`, gives those
/// levels' counts.
Outcome<PyramidCounts> make_levels_above(const std::vector<int>& strips, std::uint64_t width,
                                         std::uint64_t height, int levels,
                                         const PageDirectory& page, const std::string& vips,
                                         bool count);

/// The options every tile is made with, as one text: what parts must share.
std::string tile_options_text();
