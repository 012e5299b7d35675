#pragma once

#include <string_view>

#include "base/refusal.h"
#include "tessera-grid/cell_values.h"
#include "tessera-grid/grid_text.h"
#include "tessera-grid/placement.h"

/// Whether `text` begins as x,y,value lines do: its first lines, after a
/// header, three fields each, the first two numbers.
bool looks_like_xyz(std::string_view text);

/// x,y,value lines, in any order, written out as tessera's grid: x and y
/// read as numbers and placed by value on the grid of equal steps that they
/// make, columns as x rises, rows as y falls (rises, with `y_up`); a cell no
/// line gives stays empty. Blanks or commas separate the fields; a first
/// line that is no numbers is a header. A cell given twice is refused, with
/// both lines. Gives the grid's placement.
Outcome<Placement> write_xyz_grid(std::string_view text, bool y_up, const CellKeys& keys,
                                  GridText& out);
