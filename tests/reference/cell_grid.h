#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

#include "grid/cell_row.h"

/// The reference reader: the whole input read into memory at once, the way
/// the grid is defined, that the tool's two readers (a file twice, a pipe once)
/// are held to by the tests, the fuzzer and the benchmark.

/// The input file: the first line gives `width` (its number of cells, at least
/// 1) and is otherwise dropped; every later line is one of `rows`. The rows view
/// the bytes held in `blocks`, so a grid is moved, never copied.
struct CellGrid {
    std::vector<CellRow> rows;
    std::uint32_t width = 1;
    std::uint32_t height = 0;
    std::vector<std::unique_ptr<char[]>> blocks;
};

/// Large enough that a read costs one system call per many lines, small enough
/// that the tail a block gives up to the next one is a negligible copy.
inline constexpr std::size_t READ_BLOCK_SIZE = std::size_t{16} << 20;

/// Reads `input` to its end. Lines end at a line feed, and a carriage return
/// right before it belongs to the line end. A final line end gives one more row
/// holding one empty cell, so `height` is the number of line feeds. A stream that
/// fails stops the reading and is left failed (`bad()`) for the caller to report.
CellGrid read_cell_grid(std::istream& input, std::size_t block_size = READ_BLOCK_SIZE);
