#include "render/draw_grid.h"

#include <bit>
#include <cstring>

#include "rules/cell_color_lookup.h"

namespace {

void put_pixel(BYTE* pixel, ColorValue color) {
    pixel[FI_RGBA_RED] = static_cast<BYTE>(color >> 16);
    pixel[FI_RGBA_GREEN] = static_cast<BYTE>(color >> 8);
    pixel[FI_RGBA_BLUE] = static_cast<BYTE>(color);
}

// Where the library keeps pixels as blue, green, red in memory and the machine
// is little-endian, a color's low three bytes are the pixel: one four-byte store
// writes it, its fourth byte overwritten by the next pixel.
constexpr bool WIDE_STORES = std::endian::native == std::endian::little && FI_RGBA_BLUE == 0 &&
                             FI_RGBA_GREEN == 1 && FI_RGBA_RED == 2;

// Sets a pixel that is followed by another one on its scan line.
void put_pixel_before_another(BYTE* pixel, ColorValue color) {
    if constexpr (WIDE_STORES) {
        std::memcpy(pixel, &color, sizeof color);
    } else {
        put_pixel(pixel, color);
    }
}

}  // namespace

void draw_grid(const CellGrid& grid, const ColorRuleTable& table, FIBITMAP* bitmap) {
    constexpr unsigned BYTES_PER_PIXEL = 3;
    const CellColorLookup lookup(table);
    const ColorValue fill = lookup.color_for_cell({});
    const std::uint32_t width = grid.width;

    std::uint32_t y = grid.height;
    for (const CellRow& row : grid.rows) {
        BYTE* pixel = FreeImage_GetScanLine(bitmap, static_cast<int>(--y));
        BYTE* const last = pixel + std::size_t{width - 1} * BYTES_PER_PIXEL;
        auto set_next_pixel = [&](ColorValue color) {
            if (pixel < last) {
                put_pixel_before_another(pixel, color);
            } else {
                put_pixel(pixel, color);
            }
            pixel += BYTES_PER_PIXEL;
        };
        // Cells beyond the width have no pixel and are dropped.
        row.for_each_cell([&](std::string_view cell) {
            if (pixel <= last) {
                set_next_pixel(lookup.color_for_cell(cell));
            }
        });
        while (pixel <= last) {
            set_next_pixel(fill);
        }
    }
}
