/*
 * Draws rows as they arrive: the calling thread reads blocks and passes them through a queue to
 * drawing threads, which hand each block back to be filled again. Reading waits while no block is
 * free, so it cannot run further ahead of the drawing than the fixed set allows. The reading
 * thread also grows the pixel memory, after waiting for the other blocks to come back, since the
 * pages may move. A separate step swaps the scan lines in place once the number of rows is known.
 */
#include "render/draw_stream.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/parallel.h"

namespace {

using Block = GridStream::Block;

// Blocks read and waiting, and blocks drawn and free to be read into again:
// a fixed number in all, so the memory held beside the picture stays small.
class BlockQueue {
  public:
    explicit BlockQueue(std::size_t blocks) : blocks_(blocks) {
        for (std::unique_ptr<Block>& block : blocks_) {
            block = std::make_unique<Block>();
            free_.push_back(block.get());
        }
    }

    // Only the reading thread waits on `freed_`, here and in `wait_until_drawn`, so one wake-up
    // from `give_free` is enough.
    Block* take_free() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return !free_.empty(); });
        Block* const block = free_.back();
        free_.pop_back();
        return block;
    }

    void give_free(Block* block) {
        {
            const std::lock_guard lock(mutex_);
            free_.push_back(block);
        }
        freed_.notify_one();
    }

    void give_read(Block* block) {
        {
            const std::lock_guard lock(mutex_);
            read_.push_back(block);
        }
        ready_.notify_one();
    }

    // Null once the reading has ended and every block read has been taken.
    Block* take_read() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !read_.empty() || ended_; });
        // Blocks still queued are handed out after `end`, so rows read before a failure are drawn
        // all the same.
        if (read_.empty()) {
            return nullptr;
        }
        Block* const block = read_.front();
        read_.pop_front();
        return block;
    }

    // Until every block but the `held` ones is back: none is being drawn.
    void wait_until_drawn(std::size_t held) {
        std::unique_lock lock(mutex_);
        // With 3 workers there are 5 blocks; if the caller holds 1, this waits for 4 in `free_`.
        // Blocks still in `read_` count as missing too.
        freed_.wait(lock, [&] { return free_.size() + held == blocks_.size(); });
    }

    void end() {
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ready_.notify_all();
    }

  private:
    // Owns the blocks; `free_` and `read_` only point to them. A block in neither list belongs to
    // the thread that took it.
    std::vector<std::unique_ptr<Block>> blocks_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::condition_variable ready_;
    std::vector<Block*> free_;
    std::deque<Block*> read_;
    bool ended_ = false;
};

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
    // One block for each drawer, one being read and one waiting. Widening `workers` first keeps
    // the sum from wrapping.
    BlockQueue queue(std::size_t{workers} + 2);
    std::mutex failure_mutex;
    std::exception_ptr failure;
    auto work = [&] {
        try {
            while (Block* const block = queue.take_read()) {
                // `memory.data()` is asked again for each block, because growing may have moved
                // the pages since the last one.
                draw_block(*block, painter, memory.data(), pitch);
                queue.give_free(block);
            }
        } catch (...) {
            const std::lock_guard lock(failure_mutex);
            failure = std::current_exception();
        }
    };
    Expected<std::uint64_t> end = std::uint64_t{0};
    {
        // Drawers start as blocks arrive, so a small grid costs one thread.
        std::vector<std::jthread> drawers;
        for (;;) {
            Block* const block = queue.take_free();
            const Expected<bool> read = stream.next(*block);
            if (!read) {
                end = read.error();
                break;
            }
            if (!*read) {
                end = stream.rows();
                break;
            }
            // One past the block's last row, hence the number of scan lines needed once it is
            // drawn.
            const std::uint64_t rows_read = block->first_row + block->rows;
            if (Expected<void> fits = rows_fit(rows_read); !fits) {
                end = fits.error();
                break;
            }
            if (rows_read * pitch > memory.bytes()) {
                // Twice the rows each time, from 64 MB on, so the pages move a few
                // times in all, and a small picture's are never moved.
                constexpr std::uint64_t FIRST_BYTES = std::uint64_t{64} << 20;
                // At a pitch of 3000 bytes the first growth gives 67108864 / 3000 = 22369 rows and
                // the next 44738, unless `most_rows` is lower. That cap can fall below
                // `rows_read`, which is then reported as memory that cannot be had.
                const std::uint64_t rows = std::min(
                    most_rows,
                    std::max({rows_read, 2 * (memory.bytes() / pitch), FIRST_BYTES / pitch}));
                queue.wait_until_drawn(1);
                if (rows < rows_read || !memory.grow(static_cast<std::size_t>(rows * pitch))) {
                    end = Failure::picture({painter.width(), rows_read, false, true},
                                           std::strerror(ENOMEM));
                    break;
                }
            }
            if (drawers.size() < workers) {
                const SignalsBlocked kept(SignalsBlocked::Which::all_but_faults);
                try {
                    drawers.emplace_back(work);
                } catch (const std::system_error&) {
                    // Settles for the threads already running, so that no later block tries to
                    // start another.
                    workers = static_cast<unsigned>(drawers.size());
                }
            }
            if (drawers.empty()) {  // no thread to be had: this one draws
                draw_block(*block, painter, memory.data(), pitch);
                queue.give_free(block);
            } else {
                queue.give_read(block);
            }
        }
        // Must come before the closing brace: there the `jthread` destructors join the drawers,
        // which would otherwise wait in `take_read` for ever.
        queue.end();
    }
    // Read without the lock, as the drawers have been joined by now.
    if (failure) {
        std::rethrow_exception(failure);
    }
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
