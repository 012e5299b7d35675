#include "grid/grid_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

// A block size of 0 is raised to 1: with an empty buffer `fill` would neither read nor reach the
// end, and `read_width` would loop forever.
GridStream::GridStream(Read read, std::size_t cell_bytes_kept, std::size_t block_size)
    : read_(std::move(read)),
      block_size_(std::max<std::size_t>(block_size, 1)),
      cell_bytes_kept_(cell_bytes_kept) {}

// `filled` comes in as the count of bytes already in place, so new ones land behind a carried line
// start. Short reads are repeated, so on success the buffer is full or `ended_` is set.
Expected<void> GridStream::fill(char* buffer, std::size_t size, std::size_t& filled) {
    while (filled < size && !ended_) {
        const ssize_t got = read_(buffer + filled, size - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure_ = Failure::input(std::strerror(errno != 0 ? errno : EIO));
            return *failure_;
        }
        if (got == 0) {
            ended_ = true;
        }
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

Expected<void> GridStream::read_width(const WidthCheck& check_width) {
    std::vector<char> buffer(block_size_);
    std::uint64_t commas = 0;
    char end[2] = {};  // the line's last two bytes so far
    std::uint64_t bytes = 0;
    for (;;) {
        std::size_t filled = 0;
        if (Expected<void> read = fill(buffer.data(), buffer.size(), filled); !read) {
            return read;
        }
        const char* const data = buffer.data();
        const void* const found = std::memchr(data, '\n', filled);
        const std::size_t line =
            found == nullptr ? filled
                             : static_cast<std::size_t>(static_cast<const char*>(found) - data);
        commas += cell_cutting::count_bytes({data, line}, ',');
        bytes += line;
        if (line >= 2) {
            std::copy_n(data + line - 2, 2, end);
        } else if (line == 1) {
            end[0] = end[1];
            end[1] = data[0];
        }
        if (found != nullptr) {
            has_rows_ = true;
            carry_.assign(data + line + 1, data + filled);
            break;
        }
        if (ended_) {
            break;
        }
        if (check_width) {
            if (Expected<void> fits = check_width(commas + 1); !fits) {
                return fits;
            }
        }
    }
    width_ = commas + 1;
    width_line_ends_in_comma_ = end[1] == ',' || (end[1] == '\r' && end[0] == ',');
    width_line_bytes_ = bytes - (bytes > 0 && end[1] == '\r' ? 1 : 0);
    compactor_.emplace(width_, cell_bytes_kept_);
    return {};
}

// The last line has no line end, so a carriage return at its end is a cell's
// byte: an empty cell after it keeps it one once a line feed is added, and an
// empty cell takes the default color, which a missing one has too.
void GridStream::end_last_line(Block& block) {
    if (!block.bytes.empty() && block.bytes.back() == '\r') {
        block.bytes.push_back(',');
    }
    block.bytes.push_back('\n');
}

void GridStream::hand_out(Block& block, std::size_t rows) {
    block.first_row = rows_;
    block.rows = rows;
    rows_ += rows;
}

Expected<bool> GridStream::next(Block& block) {
    // A failed read loses the block and the carried bytes, so reading cannot resume and the same
    // failure is returned again.
    if (failure_) {
        return *failure_;
    }
    if (!has_rows_ || finished_) {
        return false;
    }
    block.bytes.resize(std::max(block_size_, carry_.size()));
    std::ranges::copy(carry_, block.bytes.begin());
    std::size_t filled = carry_.size();
    carry_.clear();
    if (Expected<void> read = fill(block.bytes.data(), block.bytes.size(), filled); !read) {
        return read.error();
    }
    const char* const data = block.bytes.data();
    if (const void* last = memrchr(data, '\n', filled)) {
        const auto end = static_cast<std::size_t>(static_cast<const char*>(last) - data) + 1;
        carry_.assign(data + end, data + filled);
        block.bytes.resize(end);
        hand_out(block, cell_cutting::count_bytes({data, end}, '\n'));
        return true;
    }
    if (ended_) {  // the last line, which no line feed ends: a row all the same
        // What follows the last line feed is a row even when empty: "a,b\n1,2\n" gives the row
        // "1,2", then a blank one, with `ends_in_line_feed_` set.
        ends_in_line_feed_ = filled == 0;
        block.bytes.resize(filled);
        end_last_line(block);
        finished_ = true;
        hand_out(block, 1);
        return true;
    }
    if (Expected<void> taken = take_long_line(block, filled); !taken) {
        return taken.error();
    }
    return true;
}

// A line that fills a whole block: taken in pieces, kept as the compactor keeps it.
Expected<void> GridStream::take_long_line(Block& block, std::size_t filled) {
    compactor_->clear();
    (void)compactor_->take({block.bytes.data(), filled});
    for (;;) {
        std::size_t got = 0;
        if (Expected<void> read = fill(block.bytes.data(), block.bytes.size(), got); !read) {
            return read;
        }
        const std::size_t line_feed = compactor_->take({block.bytes.data(), got});
        // Looked at before `ended_`, because one `fill` can bring both this line feed and the end
        // of the input; the bytes after it still have to be handed out.
        if (line_feed != std::string_view::npos) {
            carry_.assign(block.bytes.data() + line_feed + 1, block.bytes.data() + got);
            break;
        }
        if (ended_) {
            finished_ = true;
            break;
        }
    }
    const std::string_view line = compactor_->line();
    // Until here the block served as the read buffer; now the compacted line replaces its
    // contents.
    block.bytes.assign(line.begin(), line.end());
    if (finished_) {
        end_last_line(block);
    } else {
        block.bytes.push_back('\n');
    }
    hand_out(block, 1);
    return {};
}
