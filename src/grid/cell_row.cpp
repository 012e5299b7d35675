/*
 * Lists a row's cells as views into its line's bytes.
 */
#include "grid/cell_row.h"

std::vector<std::string_view> CellRow::cells() const {
    std::vector<std::string_view> cells;
    for_each_cell([&](std::string_view cell) { cells.push_back(cell); });
    return cells;
}
