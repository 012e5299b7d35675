#pragma once

#include <cstdint>
#include <string>

#include "view/page_directory.h"
#include "view/pictures.h"

/// The tiles' side in pixels.
inline constexpr std::uint64_t TILE_SIZE = 256;

/// The zoom level at which a tile pixel is a picture pixel; level 0 is one tile.
int native_zoom(std::uint64_t width, std::uint64_t height);

/// Makes `tiles/ZOOM/ROW/COLUMN.png` in `page` with vips: PNG tiles, exact,
/// each level half the one above, a pixel of it the top-left one of the four
/// it stands for. Bands are joined as they stream into vips, never whole.
Outcome<> make_tile_pyramid(const Pictures& pictures, const PageDirectory& page,
                            const std::string& vips);
