#pragma once

#include <FreeImage.h>

#include <cstdint>

#include "base/expected.h"
#include "grid/cell_row.h"
#include "grid/grid_file.h"
#include "picture/progress.h"
#include "rules/cell_color_lookup.h"
#include "rules/color_rules.h"

/// Draws rows into a 24-bit picture: row r on scan line height-1-r (the first
/// row on top), cell j at x = j, cells beyond the width dropped, the rest of a
/// short row in the default color, bits 24-31 of every color dropped. Each
/// call writes one scan line whole, its padding zeroed, so every byte of the
/// picture is written once; calls for different rows may run at the same time.
class RowPainter {
  public:
    /// `table` must hold the default rule and outlive the painter.
    RowPainter(const ColorRuleTable& table, FIBITMAP* bitmap);
    /// For scan lines of `width` pixels and `pitch` bytes that are not yet a bitmap's.
    RowPainter(const ColorRuleTable& table, std::uint32_t width, unsigned pitch);

    /// Draws row `row` of the bitmap's picture.
    void paint(std::uint32_t row, const CellRow& cells) const;

    /// Draws `cells` into the scan line that starts at `line`.
    void paint_line(BYTE* line, const CellRow& cells) const;

    /// From now on, counts the rows drawn into `progress`, and the rows with a
    /// non-empty cell past the width, tells it once a cell matched a rule
    /// other than the default, and notes the grid's shape where it may be
    /// told of: a width of 1, or a width line that ends in a comma (which
    /// `progress` holds already).
    void report_to(Progress* progress);

    [[nodiscard]] std::uint32_t width() const { return width_; }

  private:
    void note_match(const CellRow& cells) const;
    void note_shape(const CellRow& cells) const;

    const ColorRuleTable* table_;
    Progress* progress_ = nullptr;
    bool noting_shape_ = false;
    CellColorLookup lookup_;
    ColorValue fill_;
    FIBITMAP* bitmap_ = nullptr;
    std::uint32_t width_;
    std::uint32_t height_ = 0;
    unsigned pitch_;
};

/// Reads `file` the second time and draws each row as it is read, one thread
/// per part of the file, reporting to `progress` when given one. The first
/// failure of any part, in part order, is the result; the picture is then incomplete.
Expected<void> draw_grid_file(const GridFile& file, const ColorRuleTable& table, FIBITMAP* bitmap,
                              Progress* progress = nullptr);
