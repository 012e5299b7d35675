#include "tessera-grid/csv_cells.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The bytes that end a run of an unquoted cell's text.
constexpr std::array<bool, 256> UNQUOTED_STOPS = [] {
    std::array<bool, 256> stops{};
    for (const unsigned char byte : {',', '"', '\r', '\n'}) {
        stops[byte] = true;
    }
    return stops;
}();

}  // namespace

std::string CsvCells::where() const {
    return "line " + std::to_string(line_) + ", cell " + std::to_string(cells_ + 1);
}

std::size_t CsvCells::feed_unquoted(std::string_view bytes, std::size_t at) {
    std::size_t stop = at;
    while (stop < bytes.size() && !UNQUOTED_STOPS[static_cast<unsigned char>(bytes[stop])]) {
        ++stop;
    }
    cell_.append(bytes.data() + at, stop - at);
    return stop;
}

std::size_t CsvCells::feed_quoted(std::string_view bytes, std::size_t at) {
    const std::size_t quote = std::min(bytes.find('"', at), bytes.size());
    const std::string_view text = bytes.substr(at, quote - at);
    line_ += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    cell_ += text;
    return quote;
}

Outcome<> CsvCells::feed(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        if (state_ == State::quoted) {
            at = feed_quoted(bytes, at);
            if (at < bytes.size()) {
                state_ = State::after_quote;
                ++at;
            }
            continue;
        }
        if (state_ == State::unquoted || (state_ == State::cell_start && bytes[at] != '"')) {
            state_ = State::unquoted;
            at = feed_unquoted(bytes, at);
            if (at == bytes.size()) {
                break;
            }
        }
        if (Outcome<> taken = take(bytes[at]); !taken) {
            return taken;
        }
        ++at;
    }
    return {};
}

// One byte that the runs of text stopped at, or that follows a quote or a
// carriage return.
Outcome<> CsvCells::take(char byte) {
    switch (state_) {
        case State::cell_start:  // only a quote stops here
            quoted_ = true;
            quote_line_ = line_;
            state_ = State::quoted;
            return {};
        case State::quoted:
            break;
        case State::carriage_return:
            if (byte == '\n') {
                state_ = State::cell_start;
                end_cell();
                ++line_;
                return end_record();
            }
            if (quoted_) {
                return Refusal{where() + " has text after its closing quote"};
            }
            cell_ += '\r';  // a carriage return alone is the cell's
            state_ = State::unquoted;
            if (UNQUOTED_STOPS[static_cast<unsigned char>(byte)]) {
                return take(byte);
            }
            cell_ += byte;
            return {};
        case State::after_quote:
            if (byte == '"') {
                cell_ += '"';
                state_ = State::quoted;
                return {};
            }
            if (byte != ',' && byte != '\n' && byte != '\r') {
                return Refusal{where() + " has text after its closing quote"};
            }
            [[fallthrough]];
        case State::unquoted:
            if (byte == '"') {
                return Refusal{where() + " holds a quote, but does not begin with one"};
            }
            if (byte == '\r') {
                state_ = State::carriage_return;
                return {};
            }
            state_ = State::cell_start;
            end_cell();
            if (byte == '\n') {
                ++line_;
                return end_record();
            }
            return {};
    }
    return {};
}

void CsvCells::end_cell() {
    const std::uint64_t first = shape_.row_names ? 1 : 0;
    if (cells_ >= first) {
        if (cells_ > first) {
            row_ += ',';
        }
        keys_.append_key(cell_, row_);
    }
    cell_.clear();
    quoted_ = false;
    ++cells_;
}

Outcome<> CsvCells::end_record() {
    const std::uint64_t cells = cells_;
    cells_ = 0;
    if (records_++ == 0) {
        width_ = cells;
        if (width_ == (shape_.row_names ? 1U : 0U)) {
            return Refusal{"line 1 holds only the row's name, and no cell"};
        }
        out_.start(width_ - (shape_.row_names ? 1 : 0));
        if (shape_.header) {
            row_.clear();
            record_line_ = line_;
            return {};
        }
    } else if (cells != width_) {
        return Refusal{"line " + std::to_string(record_line_) + " holds " + std::to_string(cells) +
                       (cells == 1 ? " cell" : " cells") + " where line 1 holds " +
                       std::to_string(width_)};
    }
    out_.next_row();
    out_.append(row_);
    row_.clear();
    record_line_ = line_;
    return {};
}

Outcome<> CsvCells::end() {
    if (state_ == State::quoted) {
        return Refusal{"the quote that begins cell " + std::to_string(cells_ + 1) + " of line " +
                       std::to_string(quote_line_) + " is never closed"};
    }
    if (state_ != State::cell_start || cells_ > 0) {
        // The last line, which no line end ends.
        end_cell();
        if (Outcome<> ended = end_record(); !ended) {
            return ended;
        }
    }
    if (records_ == 0) {
        return Refusal{"it holds no cells"};
    }
    return {};
}
