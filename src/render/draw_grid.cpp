#include "render/draw_grid.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

RowPainter::RowPainter(const ColorRuleTable& table, FIBITMAP* bitmap)
    : table_(&table),
      lookup_(table),
      fill_(lookup_.color_for_cell({})),
      bitmap_(bitmap),
      width_(FreeImage_GetWidth(bitmap)),
      height_(FreeImage_GetHeight(bitmap)),
      pitch_(FreeImage_GetPitch(bitmap)) {}

RowPainter::RowPainter(const ColorRuleTable& table, std::uint32_t width, unsigned pitch)
    : table_(&table),
      lookup_(table),
      fill_(lookup_.color_for_cell({})),
      width_(width),
      pitch_(pitch) {}

void RowPainter::report_to(Progress* progress) {
    progress_ = progress;
    noting_shape_ =
        progress != nullptr && (width_ == 1 || progress->shape.width_line_ends_in_comma);
}

// Only for the grids whose shape a terminal may be told of, and only until
// what is seen rules the note out: a grid of the usual shape costs nothing.
void RowPainter::note_shape(const CellRow& cells) const {
    GridShape& shape = progress_->shape;
    const std::string_view line = cells.line();
    if (width_ == 1) {
        if (!shape.separator_in_cell.load(std::memory_order_relaxed) &&
            line.substr(0, line.find(',')).find_first_of(";\t ") != std::string_view::npos) {
            shape.separator_in_cell.store(true, std::memory_order_relaxed);
        }
        return;
    }
    if (line.empty()) {
        shape.blank_rows.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (shape.last_column_filled.load(std::memory_order_relaxed) ||
        shape.empty_cell_inside.load(std::memory_order_relaxed)) {
        return;
    }
    bool filled = false;
    bool empty_inside = false;
    std::uint32_t x = 0;
    cells.for_each_cell([&](std::string_view cell) {
        if (x + 1 < width_) {
            empty_inside = empty_inside || cell.empty();
        } else if (x + 1 == width_) {
            filled = !cell.empty();
        }
        ++x;
    });
    if (filled) {
        shape.last_column_filled.store(true, std::memory_order_relaxed);
    }
    if (empty_inside) {
        shape.empty_cell_inside.store(true, std::memory_order_relaxed);
    }
}

// Only until the first match, and only on a terminal, whose notes after the
// save tell a grid no rule matched: the rule table's own lookup, which tells
// a rule from the default.
void RowPainter::note_match(const CellRow& cells) const {
    progress_->rows.fetch_add(1, std::memory_order_relaxed);
    if (progress_->matched.load(std::memory_order_relaxed)) {
        return;
    }
    std::uint32_t x = 0;
    cells.for_each_cell([&](std::string_view cell) {
        if (x++ < width_ && !cell.empty() && table_->contains(cell)) {
            progress_->matched.store(true, std::memory_order_relaxed);
        }
    });
}

void RowPainter::paint(std::uint32_t row, const CellRow& cells) const {
    paint_line(FreeImage_GetScanLine(bitmap_, static_cast<int>(height_ - 1 - row)), cells);
}

void RowPainter::paint_line(BYTE* const line, const CellRow& cells) const {
    constexpr unsigned BYTES_PER_PIXEL = 3;
    BYTE* pixel = line;
    BYTE* const last = pixel + std::size_t{width_ - 1} * BYTES_PER_PIXEL;
    auto set_next_pixel = [&](ColorValue color) {
        if (pixel < last) {
            put_pixel_before_another(pixel, color);
        } else {
            put_pixel(pixel, color);
        }
        pixel += BYTES_PER_PIXEL;
    };
    // Cells beyond the width have no pixel and are dropped; whether one held
    // text costs a test of those cells alone.
    bool cut = false;
    cells.for_each_cell([&](std::string_view cell) {
        if (pixel <= last) {
            set_next_pixel(lookup_.color_for_cell(cell));
        } else {
            cut = cut || !cell.empty();
        }
    });
    while (pixel <= last) {
        set_next_pixel(fill_);
    }
    std::memset(pixel, 0, static_cast<std::size_t>(line + pitch_ - pixel));
    if (progress_ != nullptr) {
        note_match(cells);
        if (noting_shape_) {
            note_shape(cells);
        }
        if (cut) {
            progress_->rows_cut.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

Expected<void> draw_grid_file(const GridFile& file, const ColorRuleTable& table, FIBITMAP* bitmap,
                              Progress* progress) {
    RowPainter painter(table, bitmap);
    painter.report_to(progress);
    return file.read_all_rows(
        [&](unsigned, std::uint32_t row, const CellRow& cells) { painter.paint(row, cells); });
}
