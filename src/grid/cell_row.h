#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "grid/cell_cutting.h"

/// Cuts `line` at every comma and hands its cells to `visit`, left to right:
/// one more cell than the line has commas, nothing trimmed or unquoted. Commas
/// are found a block of bytes at a time: with one-byte cells a byte-wise search
/// would cost several times the reading of the file.
template <class Visit>
void split_csv_line(std::string_view line, Visit&& visit) {
    using namespace cell_cutting;
    const char* const end = line.data() + line.size();
    const char* cell = line.data();
    const char* block = line.data();
    for (; static_cast<std::size_t>(end - block) >= BLOCK_BYTES; block += BLOCK_BYTES) {
        for (std::uint64_t commas = matches_in_block(block, ','); commas != 0;
             commas &= commas - 1) {
            const char* const comma = block + (std::countr_zero(commas) >> BITS_PER_BYTE_SHIFT);
            visit(std::string_view(cell, static_cast<std::size_t>(comma - cell)));
            cell = comma + 1;
        }
    }
    for (; block != end; ++block) {
        if (*block == ',') {
            visit(std::string_view(cell, static_cast<std::size_t>(block - cell)));
            cell = block + 1;
        }
    }
    visit(std::string_view(cell, static_cast<std::size_t>(end - cell)));
}

/// One line of the input after the first, without its line end: an ordered
/// list of one or more cell texts, cut only when visited, so a row costs one view.
class CellRow {
  public:
    explicit CellRow(std::string_view line) : line_(line) {}

    [[nodiscard]] std::string_view line() const { return line_; }

    /// Hands every cell to `visit`, left to right.
    template <class Visit>
    void for_each_cell(Visit&& visit) const {
        split_csv_line(line_, std::forward<Visit>(visit));
    }

    /// The cells as a list, for callers that need them all at once.
    [[nodiscard]] std::vector<std::string_view> cells() const;

  private:
    std::string_view line_;
};
