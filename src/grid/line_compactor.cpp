#include "grid/line_compactor.h"

#include <algorithm>
#include <cstring>

namespace {

// The first comma or line feed in `bytes`, or its size: a window at a time,
// so that a long cell costs two fast searches, not a byte-wise one.
std::size_t cell_end(std::string_view bytes) {
    constexpr std::size_t WINDOW = std::size_t{64} << 10;
    for (std::size_t at = 0; at < bytes.size(); at += WINDOW) {
        const std::size_t size = std::min(WINDOW, bytes.size() - at);
        const char* const window = bytes.data() + at;
        const void* comma = std::memchr(window, ',', size);
        const std::size_t limit =
            comma == nullptr ? size
                             : static_cast<std::size_t>(static_cast<const char*>(comma) - window);
        const void* line_feed = std::memchr(window, '\n', limit);
        if (line_feed != nullptr) {
            return at + static_cast<std::size_t>(static_cast<const char*>(line_feed) - window);
        }
        if (comma != nullptr) {
            return at + limit;
        }
    }
    return bytes.size();
}

}  // namespace

LineCompactor::LineCompactor(std::uint64_t width, std::size_t cell_bytes_kept)
    : width_(width), cell_bytes_kept_(std::max<std::size_t>(cell_bytes_kept, 1)) {}

void LineCompactor::clear() {
    line_.clear();
    cell_ = 0;
    cell_bytes_ = 0;
    cell_cut_ = false;
    text_past_width_ = false;
    separator_kept_ = false;
}

// The cutting drops a carriage return at the end of a line as part of its
// line end. One that ends a cut cell, or the last kept cell before a comma,
// was no line end: an empty cell after it keeps it, and an empty cell takes
// the default color, which a missing cell has too.
void LineCompactor::keep_carriage_return() {
    if (!line_.empty() && line_.back() == '\r') {
        line_ += ',';
    }
}

// A grid one cell wide whose cells hold other separators is told of on a
// terminal; a cut cell is longer than any key, so its last byte may be any.
void LineCompactor::keep_separator(std::string_view dropped) {
    constexpr std::string_view OTHER_SEPARATORS = ";\t ";
    if (separator_kept_) {
        return;
    }
    if (line_.find_first_of(OTHER_SEPARATORS) == std::string::npos) {
        const std::size_t at = dropped.find_first_of(OTHER_SEPARATORS);
        if (at == std::string_view::npos) {
            return;
        }
        line_.back() = dropped[at];
    }
    separator_kept_ = true;
}

std::size_t LineCompactor::take(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::string_view rest = bytes.substr(at);
        if (cell_ >= width_) {  // past the width: the line feed, and whether a cell held text
            const void* found = std::memchr(rest.data(), '\n', rest.size());
            const char* const end =
                found == nullptr ? rest.data() + rest.size() : static_cast<const char*>(found);
            if (!text_past_width_) {
                const char* const text =
                    std::find_if(rest.data(), end, [](char c) { return c != ',' && c != '\r'; });
                if (text != end) {
                    text_past_width_ = true;
                    line_ += ',';
                    line_ += *text;
                }
            }
            if (found == nullptr) {
                return std::string_view::npos;
            }
            return at + static_cast<std::size_t>(end - rest.data());
        }
        const std::size_t stop = cell_end(rest);
        const std::size_t left_to_keep = cell_bytes_kept_ - std::min(cell_bytes_kept_, cell_bytes_);
        const std::size_t kept = std::min(stop, left_to_keep);
        line_.append(rest.data(), kept);
        cell_bytes_ += kept;
        cell_cut_ = cell_cut_ || kept < stop;
        if (width_ == 1 && kept < stop) {
            keep_separator(rest.substr(kept, stop - kept));
        }
        if (stop == rest.size()) {
            return std::string_view::npos;
        }
        const bool line_ends = rest[stop] == '\n';
        ++cell_;
        if (line_ends ? cell_cut_ : cell_ == width_) {
            keep_carriage_return();
        }
        if (line_ends) {
            return at + stop;
        }
        cell_bytes_ = 0;
        cell_cut_ = false;
        if (cell_ < width_) {
            line_ += ',';
        }
        at += stop + 1;
    }
    return std::string_view::npos;
}
