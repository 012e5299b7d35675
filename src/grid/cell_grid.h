#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

/// One line of the input, without its line end. Its cells (the texts between
/// commas) are cut only as the row is iterated, so a row costs one view.
class CellRow {
  public:
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string_view*;
        using reference = std::string_view;

        iterator() = default;
        iterator(const char* cell, const char* line_end) : cell_(cell), line_end_(line_end) {
            find_cell_end();
        }

        std::string_view operator*() const {
            return {cell_, static_cast<std::size_t>(cell_end_ - cell_)};
        }
        iterator& operator++() {
            if (cell_end_ == line_end_) {
                cell_ = nullptr;  // that was the last cell
            } else {
                cell_ = cell_end_ + 1;
                find_cell_end();
            }
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const { return cell_ == other.cell_; }

      private:
        void find_cell_end() {
            const void* comma =
                std::memchr(cell_, ',', static_cast<std::size_t>(line_end_ - cell_));
            cell_end_ = comma != nullptr ? static_cast<const char*>(comma) : line_end_;
        }

        const char* cell_ = nullptr;  // null once past the last cell
        const char* cell_end_ = nullptr;
        const char* line_end_ = nullptr;
    };

    explicit CellRow(std::string_view line) : line_(line) {}

    /// Every row has at least one cell: an empty line is one empty cell.
    iterator begin() const { return {line_.data(), line_.data() + line_.size()}; }
    iterator end() const { return {}; }
    std::string_view line() const { return line_; }

  private:
    std::string_view line_;
};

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

/// The cells of one line: its bytes cut at every comma, nothing trimmed or unquoted.
CellRow split_csv_line(std::string_view line);

/// Reads `input` to its end. Lines end at a line feed, and a carriage return
/// right before it belongs to the line end. A final line end gives one more row
/// holding one empty cell, so `height` is the number of line feeds. A stream that
/// fails stops the reading and is left failed (`bad()`) for the caller to report.
CellGrid read_cell_grid(std::istream& input, std::size_t block_size = READ_BLOCK_SIZE);
