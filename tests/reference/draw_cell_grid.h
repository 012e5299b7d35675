#pragma once

#include <FreeImage.h>

#include "reference/cell_grid.h"
#include "rules/color_rules.h"

/// Draws every row of `grid` into `bitmap`, which is `grid.width` x
/// `grid.height`, dividing the rows among `threads` threads: the tool's own
/// painter over the reference reader's rows.
void draw_grid(const CellGrid& grid, const ColorRuleTable& table, FIBITMAP* bitmap,
               unsigned threads);
