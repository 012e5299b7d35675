#pragma once

#include <cstdint>
#include <string>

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

    static PyramidShape of(std::uint64_t width, std::uint64_t height) {
        return {native_zoom(width, height), (height + TILE_SIZE - 1) / TILE_SIZE,
                (width + TILE_SIZE - 1) / TILE_SIZE};
    }
};

/// Makes `tiles/ZOOM/ROW/COLUMN.png` in `page` with vips: PNG tiles, the
/// native level exact, each level above half the one below, its pixels as
/// `ZoomedOutLevels` makes them. Bands are joined as they stream, never whole.
Outcome<> make_tile_pyramid(const Pictures& pictures, const PyramidShape& shape,
                            const PageDirectory& page, const std::string& vips);
