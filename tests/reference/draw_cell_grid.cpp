/*
 * Paints a grid held in memory by handing each part a contiguous run of its rows.
 */
#include "reference/draw_cell_grid.h"

#include <algorithm>

#include "base/parallel.h"
#include "render/draw_grid.h"

void draw_grid(const CellGrid& grid, const ColorRuleTable& table, FIBITMAP* bitmap,
               unsigned threads) {
    const RowPainter painter(table, bitmap);
    const std::size_t rows = grid.rows.size();
    const unsigned parts =
        static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(rows, 1)));
    run_parts(parts, [&](unsigned part) {
        // Ten rows in three parts give 0 to 2, 3 to 5 and 6 to 9.
        const std::size_t end = rows * (part + 1) / parts;
        for (std::size_t r = rows * part / parts; r < end; ++r) {
            painter.paint(static_cast<std::uint32_t>(r), grid.rows[r]);
        }
    });
}
