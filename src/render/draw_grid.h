#pragma once

#include <FreeImage.h>

#include "grid/cell_grid.h"
#include "rules/color_rules.h"

/// Paints `grid` into `bitmap`, a 24-bit picture of `grid.width` x `grid.height`:
/// row r on scan line height-1-r (the first row on top), cell j at x = j, cells
/// beyond the width dropped, the rest of a short row in the default color, bits
/// 24-31 of every color dropped. Writes the scan lines directly, each pixel once.
void draw_grid(const CellGrid& grid, const ColorRuleTable& table, FIBITMAP* bitmap);
