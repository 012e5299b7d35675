#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "reference/cell_grid.h"

/// The cells of a line, cut at its commas.
inline std::vector<std::string_view> cells_of(std::string_view line) {
    std::vector<std::string_view> cells;
    split_csv_line(line, [&](std::string_view cell) { cells.push_back(cell); });
    return cells;
}

/// Whether two rows of cells give the same pixels under rules whose keys are
/// at most `longest` bytes: cell by cell up to the width, the same text, or
/// texts too long for any key (a reader may cut those); a missing cell and an
/// empty one both take the default color.
template <class Cells>
bool same_pixels(const Cells& a, const Cells& b, std::uint64_t width, std::size_t longest) {
    for (std::size_t x = 0; x < width && (x < a.size() || x < b.size()); ++x) {
        const std::string_view left = x < a.size() ? std::string_view(a[x]) : std::string_view();
        const std::string_view right = x < b.size() ? std::string_view(b[x]) : std::string_view();
        if (left != right && (left.size() <= longest || right.size() <= longest)) {
            return false;
        }
    }
    return true;
}

/// The rows of `got` whose pixels are not those of the same rows of
/// `expected`: none, when a reader gives the picture it should.
template <class Rows>
std::vector<std::size_t> rows_of_other_pixels(const Rows& got, const Rows& expected,
                                              std::uint64_t width, std::size_t longest) {
    std::vector<std::size_t> differing;
    for (std::size_t r = 0; r < got.size() || r < expected.size(); ++r) {
        if (r >= got.size() || r >= expected.size() ||
            !same_pixels(got[r], expected[r], width, longest)) {
            differing.push_back(r);
        }
    }
    return differing;
}
