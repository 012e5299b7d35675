#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "base/expected.h"
#include "grid/cell_row.h"
#include "grid/line_compactor.h"

/// Input that cannot be read twice (a pipe, a FIFO, a device), read once,
/// front to back, and handed out in blocks of whole lines as it arrives, so
/// that other threads can draw them while the next block is read. The first
/// line's cells are counted, never held; a line longer than a block is held
/// only as a `LineCompactor` keeps it. The rows give the pixels of the input's
/// lines: the same cells, but for cells no rule can match, cut, and empty ones
/// at the end, which take the default color as missing ones do.
class GridStream {
  public:
    /// As read(2): the bytes read, 0 at the end of the input, -1 and errno.
    using Read = std::function<ssize_t(char* buffer, std::size_t size)>;

    /// Whole lines, each ended by a line feed, the first of them row `first_row`.
    struct Block {
        std::uint64_t first_row = 0;
        std::size_t rows = 0;
        std::vector<char> bytes;

        /// Hands `visit` the index and the cells of every row, in order.
        template <class Visit>
        void for_each_row(Visit&& visit) const {
            const char* line = bytes.data();
            const char* const end = line + bytes.size();
            for (std::uint64_t row = first_row; line != end; ++row) {
                const char* const line_feed = static_cast<const char*>(
                    std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
                visit(row, CellRow(cell_cutting::line_before(line, line_feed)));
                line = line_feed + 1;
            }
        }
    };

    /// Large enough that handing a block to another thread costs little
    /// beside its drawing, small enough that a few in flight are a rounding
    /// error beside the picture.
    static constexpr std::size_t BLOCK_SIZE = std::size_t{1} << 20;

    /// `cell_bytes_kept`: one more than the longest rule key (see LineCompactor).
    GridStream(Read read, std::size_t cell_bytes_kept, std::size_t block_size = BLOCK_SIZE);

    /// Told the cells counted so far after each block of a width line that
    /// goes on: whether so many may be read.
    using WidthCheck = std::function<Expected<void>(std::uint64_t cells)>;

    /// Reads the first line and counts its cells. Fails with `check_width`'s failure,
    /// or with a `Failure::input` in the system's words when a read failed;
    /// so does every read after one that failed.
    [[nodiscard]] Expected<void> read_width(const WidthCheck& check_width = {});

    /// Valid after `read_width`: the first line's cells, at least 1, and
    /// whether its last byte before its line end is a comma.
    [[nodiscard]] std::uint64_t width() const { return width_; }
    [[nodiscard]] bool width_line_ends_in_comma() const { return width_line_ends_in_comma_; }
    /// The width line's bytes but its line end (a CR before the line feed included).
    [[nodiscard]] std::uint64_t width_line_bytes() const { return width_line_bytes_; }

    /// Valid once `next` gave false: the input's last byte was a line feed.
    [[nodiscard]] bool ends_in_line_feed() const { return ends_in_line_feed_; }

    /// The next block, reusing the memory of `block`: true when there was
    /// one, false at the end of the input.
    [[nodiscard]] Expected<bool> next(Block& block);

    /// The rows handed out so far: all of them once `next` gave false.
    [[nodiscard]] std::uint64_t rows() const { return rows_; }

  private:
    // Reads into `buffer` until it is full or the input ends.
    Expected<void> fill(char* buffer, std::size_t size, std::size_t& filled);
    Expected<void> take_long_line(Block& block, std::size_t filled);
    static void end_last_line(Block& block);
    void hand_out(Block& block, std::size_t rows);

    Read read_;
    std::size_t block_size_;
    std::size_t cell_bytes_kept_;
    std::optional<LineCompactor> compactor_;  // once the width is known
    std::vector<char> carry_;  // the start of the next line, read with the last block
    std::uint64_t width_ = 1;
    std::uint64_t rows_ = 0;
    bool has_rows_ = false;  // the first line ended
    bool ended_ = false;     // the input did
    bool finished_ = false;  // the last row is handed out
    bool width_line_ends_in_comma_ = false;
    std::uint64_t width_line_bytes_ = 0;
    bool ends_in_line_feed_ = false;
    std::optional<Failure> failure_;  // a read failed: so does every one after it
};
