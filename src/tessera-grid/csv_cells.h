#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "tessera-grid/cell_values.h"
#include "tessera-grid/grid_text.h"

/// What an export holds besides its cells.
struct CsvShape {
    bool header = false;     // a first line of column names, which is no row
    bool row_names = false;  // a first cell on every line naming its row
};

/// A CSV file read as RFC 4180 reads it, fed in pieces as they are read, and
/// written out as tessera's grid as its rows end: a cell that begins with a
/// quote runs to the quote that ends it, a doubled quote inside is one quote
/// of its text, and a line end inside is text too; every line holds as many
/// cells as the first. A quote anywhere else is refused, as the file is then
/// no CSV a reader could agree on.
class CsvCells {
  public:
    CsvCells(CsvShape shape, const CellKeys& keys, GridText& out)
        : shape_(shape), keys_(keys), out_(out) {}

    /// The next piece of the file; a refusal names the line and the cell.
    Outcome<> feed(std::string_view bytes);
    /// The file's end.
    Outcome<> end();

  private:
    enum class State : std::uint8_t {
        cell_start,
        unquoted,
        quoted,
        after_quote,  // a quote in a quoted cell: its end, or the first of two
        carriage_return,
    };

    std::size_t feed_unquoted(std::string_view bytes, std::size_t at);
    std::size_t feed_quoted(std::string_view bytes, std::size_t at);
    Outcome<> take(char byte);
    void end_cell();
    Outcome<> end_record();
    [[nodiscard]] std::string where() const;

    CsvShape shape_;
    const CellKeys& keys_;
    GridText& out_;
    State state_ = State::cell_start;
    bool quoted_ = false;  // the cell being read began with a quote
    std::string cell_;
    std::string row_;
    std::uint64_t cells_ = 0;  // in the record being read, row names included
    std::uint64_t line_ = 1;
    std::uint64_t record_line_ = 1;
    std::uint64_t quote_line_ = 0;
    std::uint64_t width_ = 0;  // cells of the first record, row names included
    std::uint64_t records_ = 0;
};
