#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/expected.h"
#include "grid/cell_row.h"
#include "grid/line_compactor.h"

/// A regular input file read in two passes, so that it is never held whole.
/// The file is cut into parts of about equal size; each pass takes the parts
/// one at a time, and different parts may be taken by different threads.
///
/// The first pass (`count_part` for every part, then `finish_count`) keeps
/// nothing but counts: the first line's cells, which give `width`, and each
/// part's line feeds, which give `height` and where each part's rows begin. The
/// second pass (`read_rows`) reads a part again and hands over the rows whose
/// line begins in it, each as soon as it is read, with the pixels of the
/// file's lines.
class GridFile {
  public:
    /// Receives the index of a row (0 is the line after the first) and the row.
    using RowVisitor = std::function<void(std::uint32_t, const CellRow&)>;

    /// Small enough that a buffer per thread is a rounding error beside the
    /// picture, large enough that a system call is spread over many lines.
    static constexpr std::size_t BUFFER_SIZE = std::size_t{256} << 10;

    /// `fd` is open for reading on a regular file of `size` bytes, as fstat
    /// gave it; it stays the caller's. `parts` is at most one per byte. Each
    /// pass over a part reads through one buffer of `buffer_size` bytes; a
    /// line that does not fit in it is handed over as a `LineCompactor` keeps
    /// it, cells cut to `cell_bytes_kept` bytes (one more than the longest
    /// rule key), so that a line of any length costs the same memory.
    GridFile(int fd, std::uint64_t size, unsigned parts, std::size_t cell_bytes_kept,
             std::size_t buffer_size = BUFFER_SIZE);

    [[nodiscard]] unsigned parts() const { return static_cast<unsigned>(parts_.size()); }

    /// Each pass fails with a `Failure::input`: the system's reason for a
    /// failed read, or "it changed while it was being read".

    /// First pass over part `index`: any thread, each part once. Adds the
    /// bytes read to `counted` as it goes, when given one.
    [[nodiscard]] Expected<void> count_part(unsigned index,
                                            std::atomic<std::uint64_t>* counted = nullptr);

    /// After every part is counted: reads whatever the file holds beyond the
    /// size it had (a file that reports no size, or grew), and sums the counts.
    [[nodiscard]] Expected<void> finish_count();

    /// Valid after `finish_count`: the counts as they are, for the caller to
    /// refuse what no picture holds before any row is drawn.
    [[nodiscard]] std::uint64_t width() const { return width_; }
    [[nodiscard]] std::uint64_t height() const { return height_; }
    /// Also valid after `finish_count`: the width line's last byte before
    /// its line end is a comma, and the file's last byte is a line feed.
    [[nodiscard]] bool width_line_ends_in_comma() const { return width_line_ends_in_comma_; }
    /// The width line's bytes but its line end (a CR before the line feed included).
    [[nodiscard]] std::uint64_t width_line_bytes() const { return width_line_bytes_; }
    [[nodiscard]] bool ends_in_line_feed() const { return ends_in_line_feed_; }

    /// Second pass over part `index`: any thread, each part once. Hands `visit`
    /// every row whose line begins in the part, in order. Fails as changed
    /// if it finds another number of line feeds or of bytes than the
    /// first pass counted; no row it hands over then lies outside the part's own.
    [[nodiscard]] Expected<void> read_rows(unsigned index, const RowVisitor& visit) const;

    /// The first pass over every part, each on a thread of its own, and
    /// `finish_count`: the first failure, in part order.
    [[nodiscard]] Expected<void> count(std::atomic<std::uint64_t>* counted = nullptr);

    /// The second pass over every part, each on a thread of its own, `visit`
    /// told the part too: the first failure, in part order.
    using PartRowVisitor = std::function<void(unsigned part, std::uint32_t row, const CellRow&)>;
    [[nodiscard]] Expected<void> read_all_rows(const PartRowVisitor& visit) const;

  private:
    struct Part {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::uint64_t line_feeds = 0;
        std::uint64_t line_feeds_before = 0;   // in all the parts before this one
        std::uint64_t first_line_commas = 0;   // before the part's first line feed
        std::uint64_t first_line_feed_at = 0;  // its offset in the file
        bool has_line_feed = false;
        char last_byte = 0;
    };

    [[nodiscard]] Expected<void> read_width_line_end(std::uint64_t line_feed_at);

    int fd_;
    std::uint64_t size_;
    std::size_t buffer_size_;
    std::size_t cell_bytes_kept_;
    std::vector<Part> parts_;
    std::uint64_t width_ = 1;
    std::uint64_t height_ = 0;
    bool width_line_ends_in_comma_ = false;
    std::uint64_t width_line_bytes_ = 0;
    bool ends_in_line_feed_ = false;
};
