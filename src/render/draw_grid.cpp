#include "render/draw_grid.h"

#include "rules/cell_color_lookup.h"

namespace {

void put_pixel(BYTE* pixel, ColorValue color) {
    pixel[FI_RGBA_RED] = static_cast<BYTE>(color >> 16);
    pixel[FI_RGBA_GREEN] = static_cast<BYTE>(color >> 8);
    pixel[FI_RGBA_BLUE] = static_cast<BYTE>(color);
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
        BYTE* const line_end = pixel + std::size_t{width} * BYTES_PER_PIXEL;
        // Cells beyond the width have no pixel and are dropped.
        row.for_each_cell([&](std::string_view cell) {
            if (pixel != line_end) {
                put_pixel(pixel, lookup.color_for_cell(cell));
                pixel += BYTES_PER_PIXEL;
            }
        });
        for (; pixel != line_end; pixel += BYTES_PER_PIXEL) {
            put_pixel(pixel, fill);
        }
    }
}
