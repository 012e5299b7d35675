#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// Turns a line too long to hold into a short one that gives the same pixels:
/// the cells up to the width, each cut to `cell_bytes_kept` bytes (one more
/// than the longest rule key, so that a cut cell still matches no rule), and
/// of the cells beyond the width, which have no pixel, one byte of the first
/// that holds text (a byte other than a comma or a carriage return), so that
/// the row still tells it had one. In a grid one cell wide, a cut cell that
/// held a semicolon, a tab or a space ends in one, so the row tells that as
/// well. The line arrives in pieces, so a line of any length costs at most
/// about `width * (cell_bytes_kept + 1)` bytes.
class LineCompactor {
  public:
    LineCompactor(std::uint64_t width, std::size_t cell_bytes_kept);

    /// Begins a new line.
    void clear();

    /// Takes the next bytes of the line up to its line feed: the offset of
    /// that line feed in `bytes`, or npos when the line goes on.
    std::size_t take(std::string_view bytes);

    /// The line so far, without its line feed; a carriage return before the
    /// line feed is kept, as in a line held whole, for the cutting to drop.
    [[nodiscard]] std::string_view line() const { return line_; }

  private:
    void keep_carriage_return();
    void keep_separator(std::string_view dropped);

    std::uint64_t width_;
    std::size_t cell_bytes_kept_;
    std::string line_;
    std::uint64_t cell_ = 0;        // the index of the cell being taken
    std::size_t cell_bytes_ = 0;    // its bytes taken so far
    bool cell_cut_ = false;         // bytes of it were dropped
    bool text_past_width_ = false;  // a cell past the width held text, and one byte is kept
    bool separator_kept_ = false;   // the one cell of a one-wide grid keeps a blank or ';'
};
