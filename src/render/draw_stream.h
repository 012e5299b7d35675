#pragma once

#include <cstdint>
#include <functional>

#include "grid/grid_stream.h"
#include "render/draw_grid.h"
#include "render/pixel_memory.h"

/// How a stream drawn as it arrived ended.
enum class StreamEnd {
    whole,          // every row drawn
    refused,        // `room` refused the rows read so far
    read_failed,    // see `stream.error()`
    out_of_memory,  // the rows read so far need more memory than `most_rows` or the system gives
};

/// Reads `stream`, whose width has been read, to its end and draws each block
/// of rows as it arrives: this thread reads, up to `workers` others draw, and
/// row r lands on the r-th scan line of `memory` (`pitch` bytes each), counted
/// from its start, that is top down. `memory` grows as the rows come, up to
/// `most_rows` scan lines; before a block is drawn, `room` is asked whether
/// the rows up to its last may be, and if not the reading stops there.
/// `rows_read` is then the rows read so far, else `stream.rows()`.
StreamEnd draw_stream(GridStream& stream, const RowPainter& painter, PixelMemory& memory,
                      std::size_t pitch, std::uint64_t most_rows, unsigned workers,
                      const std::function<bool(std::uint64_t rows)>& room,
                      std::uint64_t& rows_read);

/// Reverses the order of the first `rows` scan lines of `memory` in place, on
/// `threads` threads: rows drawn top down become FreeImage's bottom-up lines.
void turn_upside_down(PixelMemory& memory, std::size_t pitch, std::uint64_t rows, unsigned threads);
