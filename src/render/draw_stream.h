#pragma once

#include <cstdint>
#include <functional>

#include "base/expected.h"
#include "grid/grid_stream.h"
#include "render/draw_grid.h"
#include "render/pixel_memory.h"

/// Reads `stream`, whose width has been read, to its end and draws each block
/// of rows as it arrives: this thread reads, up to `workers` others draw, and
/// row r lands on the r-th scan line of `memory` (`pitch` bytes each), counted
/// from its start, that is top down. `memory` grows as the rows come, up to
/// `most_rows` scan lines; before a block is drawn, `rows_fit` is asked whether
/// the rows up to its last may be, and if not the reading stops there. Gives
/// the rows drawn, `stream.rows()`, or the failure that stopped it: `rows_fit`'s,
/// the stream's, or memory that could not be had (a `picture_failure` of the
/// painter's width x at least the rows read).
Expected<std::uint64_t> draw_stream(
    GridStream& stream, const RowPainter& painter, PixelMemory& memory, std::size_t pitch,
    std::uint64_t most_rows, unsigned workers,
    const std::function<Expected<void>(std::uint64_t rows)>& rows_fit);

/// Reverses the order of the first `rows` scan lines of `memory` in place, on
/// `threads` threads: rows drawn top down become FreeImage's bottom-up lines.
void turn_upside_down(PixelMemory& memory, std::size_t pitch, std::uint64_t rows, unsigned threads);
