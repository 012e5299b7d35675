#include "render/draw_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/parallel.h"
#include "grid/block_workers.h"
#include "picture/picture_size.h"

namespace {

using Block = GridStream::Block;

void draw_block(const Block& block, const RowPainter& painter, unsigned char* pixels,
                std::size_t pitch) {
    block.for_each_row([&](std::uint64_t row, const CellRow& cells) {
        painter.paint_line(pixels + row * pitch, cells);
    });
}

}  // namespace

Expected<std::uint64_t> draw_stream(
    GridStream& stream, const RowPainter& painter, PixelMemory& memory, std::size_t pitch,
    std::uint64_t most_rows, unsigned workers,
    const std::function<Expected<void>(std::uint64_t rows)>& rows_fit) {
    BlockWorkers drawers(workers, [&](unsigned, const Block& block) {
        draw_block(block, painter, memory.data(), pitch);
    });
    Expected<std::uint64_t> end = std::uint64_t{0};
    for (;;) {
        Block* const block = drawers.take_free();
        const Expected<bool> read = stream.next(*block);
        if (!read) {
            end = read.error();
            break;
        }
        if (!*read) {
            end = stream.rows();
            break;
        }
        const std::uint64_t rows_read = block->first_row + block->rows;
        if (Expected<void> fits = rows_fit(rows_read); !fits) {
            end = fits.error();
            break;
        }
        if (rows_read * pitch > memory.bytes()) {
            // Twice the rows each time, from 64 MB on, so the pages move a few
            // times in all, and a small picture's are never moved.
            constexpr std::uint64_t FIRST_BYTES = std::uint64_t{64} << 20;
            const std::uint64_t rows =
                std::min(most_rows,
                         std::max({rows_read, 2 * (memory.bytes() / pitch), FIRST_BYTES / pitch}));
            drawers.wait_until_worked(1);
            if (rows < rows_read || !memory.grow(static_cast<std::size_t>(rows * pitch))) {
                end = picture_failure({painter.width(), rows_read, false, true},
                                      std::strerror(ENOMEM));
                break;
            }
        }
        drawers.hand(block);
    }
    drawers.finish();
    return end;
}

void turn_upside_down(PixelMemory& memory, std::size_t pitch, std::uint64_t rows,
                      unsigned threads) {
    // With 5 rows there are 2 pairs, 0 with 4 and 1 with 3, and the middle row stays. With 0 or 1
    // rows there is nothing to swap.
    const std::uint64_t pairs = rows / 2;
    const auto parts = static_cast<unsigned>(
        std::clamp<std::uint64_t>(threads, 1, std::max<std::uint64_t>(pairs, 1)));
    unsigned char* const pixels = memory.data();
    run_parts(parts, [&](unsigned part) {
        // Neighbouring parts share a bound, so no pair is missed or swapped twice: 10 pairs in 3
        // parts give 0-3, 3-6 and 6-10, each end excluded.
        const std::uint64_t end = pairs * (part + 1) / parts;
        for (std::uint64_t top = pairs * part / parts; top < end; ++top) {
            unsigned char* const line = pixels + top * pitch;
            std::swap_ranges(line, line + pitch, pixels + (rows - 1 - top) * pitch);
        }
    });
}
