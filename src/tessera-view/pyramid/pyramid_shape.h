#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// The tiles' side in pixels, Leaflet's own, which the page's script is told.
inline constexpr std::uint64_t TILE_SIZE = 256;

/// How many tiles a level `side` pixels long takes.
constexpr std::uint64_t tiles_along(std::uint64_t side) {
    return (side + TILE_SIZE - 1) / TILE_SIZE;
}

/// The zoom level at which a tile pixel is a picture pixel; level 0 is one tile.
constexpr int native_zoom(std::uint64_t width, std::uint64_t height) {
    int zoom = 0;
    while (width > TILE_SIZE || height > TILE_SIZE) {
        width = (width + 1) / 2;
        height = (height + 1) / 2;
        ++zoom;
    }
    return zoom;
}

/// The directory of a page or a part that holds its tiles, and `name` in it.
inline constexpr const char* TILES = "tiles";
inline std::string in_tiles(std::string_view name) {
    return std::string(TILES).append("/").append(name);
}
/// What lies beside the levels: a blank tile, as vips' tiler left one, which
/// the page does not read but a page has always held.
inline constexpr const char* BLANK = "blank.png";

/// Where a page or a part keeps the tiles of level `zoom`: tiles/ZOOM, each
/// tile ROW/COLUMN.png in it, as Google's layout names them.
inline std::string level_directory(int zoom) {
    return in_tiles(std::to_string(zoom));
}

/// The pyramid of a picture: its native level, and that level's tiles, found
/// once for the tiler, the key scripts and the page.
struct PyramidShape {
    int zoom = 0;
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
    std::uint64_t first_row = 0;  // of a part's tiles: the page's row of its first

    static PyramidShape of(std::uint64_t width, std::uint64_t height) {
        return {native_zoom(width, height), tiles_along(height), tiles_along(width)};
    }
    /// Of a band of `width` x `height` that begins at the page's row
    /// `first_pixel_row`, tiled `steps` levels above its native one.
    static PyramidShape of_band(int steps, std::uint64_t width, std::uint64_t height,
                                std::uint64_t first_pixel_row) {
        return {steps, tiles_along(height), tiles_along(width), first_pixel_row / TILE_SIZE};
    }
};
