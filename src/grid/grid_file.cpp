#include "grid/grid_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/parallel.h"

namespace {

// A positioned read that retries interruptions: the byte count, or -1 and errno.
ssize_t read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
    for (;;) {
        const ssize_t got = pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

Failure failed_read() {
    return Failure::input(std::strerror(errno != 0 ? errno : EIO));
}

// The file no longer matches what was counted.
Failure changed() {
    return Failure::input("it changed while it was being read");
}

// Reads a file front to back from an offset up to the size the first pass
// counted, through one buffer reused for every line, and hands out whole lines.
class LineScanner {
  public:
    LineScanner(int fd, std::uint64_t from, std::uint64_t size, std::size_t buffer_size,
                LineCompactor& compactor)
        : fd_(fd), window_(from), size_(size), buffer_(buffer_size), compactor_(compactor) {}

    // Drops the bytes up to the first line feed before `limit`; `line_feed_at`
    // is its offset, or `limit` when there is none.
    Expected<void> skip_past_line_feed(std::uint64_t limit, std::uint64_t& line_feed_at) {
        for (;;) {
            const char* const data = buffer_.data();
            const std::size_t in_limit = static_cast<std::size_t>(
                std::min<std::uint64_t>(filled_, limit - std::min(limit, window_)));
            if (const void* found = std::memchr(data, '\n', in_limit)) {
                const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
                line_feed_at = window_ + at;
                line_start_ = at + 1;
                return {};
            }
            window_ += filled_;
            filled_ = 0;
            if (window_ >= limit) {
                line_feed_at = limit;
                return {};
            }
            if (Expected<void> status = read_more(); !status) {
                return status;
            }
            if (filled_ == 0) {  // the end of the file, before the limit
                line_feed_at = limit;
                return {};
            }
        }
    }

    // The next line, without its line end, and the offset of the line feed
    // that ends it; the file's size for a last line that has none.
    Expected<void> next(std::string_view& line, std::uint64_t& line_feed_at) {
        std::size_t scanned = line_start_;
        for (;;) {
            const char* const data = buffer_.data();
            if (const void* found = std::memchr(data + scanned, '\n', filled_ - scanned)) {
                const char* const line_feed = static_cast<const char*>(found);
                line = cell_cutting::line_before(data + line_start_, line_feed);
                line_feed_at = window_ + static_cast<std::size_t>(line_feed - data);
                line_start_ = static_cast<std::size_t>(line_feed - data) + 1;
                return {};
            }
            move_line_to_front();
            if (filled_ == buffer_.size()) {  // the line fills the buffer
                return take_long_line(line, line_feed_at);
            }
            const std::size_t looked_at = filled_;
            if (Expected<void> status = read_more(); !status) {
                return status;
            }
            if (filled_ == looked_at) {  // the end of the file: the last line has no line end
                line = {buffer_.data() + line_start_, filled_ - line_start_};
                line_feed_at = size_;
                line_start_ = filled_;
                return {};
            }
            scanned = looked_at;
        }
    }

  private:
    // Moves the unfinished line to the front.
    void move_line_to_front() {
        if (line_start_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + line_start_, filled_ - line_start_);
            window_ += line_start_;
            filled_ -= line_start_;
            line_start_ = 0;
        }
    }

    // A line longer than the buffer, which holds its start: taken a buffer at
    // a time and kept only as far as its cells matter.
    Expected<void> take_long_line(std::string_view& line, std::uint64_t& line_feed_at) {
        compactor_.clear();
        for (;;) {
            const std::size_t line_feed = compactor_.take({buffer_.data(), filled_});
            if (line_feed != std::string_view::npos) {
                const std::string_view kept = compactor_.line();
                line = cell_cutting::line_before(kept.data(), kept.data() + kept.size());
                line_feed_at = window_ + line_feed;
                line_start_ = line_feed + 1;
                return {};
            }
            window_ += filled_;
            filled_ = 0;
            if (Expected<void> status = read_more(); !status) {
                return status;
            }
            if (filled_ == 0) {  // the end of the file: the last line has no line end
                line = compactor_.line();
                line_feed_at = size_;
                return {};
            }
        }
    }

    // Appends the next bytes up to the counted size. At that size the file
    // must end: a byte beyond it, or an end before it, means it changed.
    Expected<void> read_more() {
        const std::uint64_t offset = window_ + filled_;
        if (offset >= size_) {
            char probe = 0;
            const ssize_t got = read_at(fd_, &probe, 1, size_);
            if (got < 0) {
                return failed_read();
            }
            return got == 0 ? Expected<void>{} : Expected<void>(changed());
        }
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer_.size() - filled_, size_ - offset));
        const ssize_t got = read_at(fd_, buffer_.data() + filled_, wanted, offset);
        if (got < 0) {
            return failed_read();
        }
        if (got == 0) {
            return changed();
        }
        filled_ += static_cast<std::size_t>(got);
        return {};
    }

    int fd_;
    std::uint64_t window_;  // the file offset of the buffer's first byte
    std::uint64_t size_;
    std::vector<char> buffer_;
    std::size_t filled_ = 0;
    std::size_t line_start_ = 0;
    LineCompactor& compactor_;
};

}  // namespace

GridFile::GridFile(int fd, std::uint64_t size, unsigned parts, std::size_t cell_bytes_kept,
                   std::size_t buffer_size)
    : fd_(fd),
      size_(size),
      buffer_size_(std::max<std::size_t>(buffer_size, 1)),
      cell_bytes_kept_(cell_bytes_kept) {
    const std::uint64_t count =
        std::clamp<std::uint64_t>(parts, 1, std::max<std::uint64_t>(size, 1));
    parts_.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        parts_[i].begin = size * i / count;
        parts_[i].end = size * (i + 1) / count;
    }
}

namespace {

// `data` begins at `offset` in the file.
template <class Part>
void count_bytes_of(std::string_view data, std::uint64_t offset, Part& part) {
    if (!part.has_line_feed) {
        const std::size_t line_feed = data.find('\n');
        part.has_line_feed = line_feed != std::string_view::npos;
        part.first_line_feed_at = offset + line_feed;
        part.first_line_commas += cell_cutting::count_bytes(data.substr(0, line_feed), ',');
    }
    part.line_feeds += cell_cutting::count_bytes(data, '\n');
    if (!data.empty()) {
        part.last_byte = data.back();
    }
}

}  // namespace

Expected<void> GridFile::count_part(unsigned index, std::atomic<std::uint64_t>* counted) {
    Part& part = parts_[index];
    std::vector<char> buffer(buffer_size_);
    for (std::uint64_t offset = part.begin; offset < part.end;) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), part.end - offset));
        const ssize_t got = read_at(fd_, buffer.data(), wanted, offset);
        if (got < 0) {
            return failed_read();
        }
        if (got == 0) {
            return changed();  // shorter than it was a moment ago
        }
        count_bytes_of({buffer.data(), static_cast<std::size_t>(got)}, offset, part);
        offset += static_cast<std::uint64_t>(got);
        if (counted != nullptr) {
            counted->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
        }
    }
    return {};
}

Expected<void> GridFile::finish_count() {
    Part& last = parts_.back();
    std::vector<char> buffer(buffer_size_);
    for (;;) {
        const ssize_t got = read_at(fd_, buffer.data(), buffer.size(), size_);
        if (got < 0) {
            return failed_read();
        }
        if (got == 0) {
            break;
        }
        count_bytes_of({buffer.data(), static_cast<std::size_t>(got)}, size_, last);
        size_ += static_cast<std::uint64_t>(got);
        last.end = size_;
    }

    std::uint64_t line_feeds = 0;
    std::uint64_t first_line_commas = 0;
    const Part* first_line_end = nullptr;
    for (Part& part : parts_) {
        part.line_feeds_before = line_feeds;
        line_feeds += part.line_feeds;
        if (first_line_end == nullptr) {
            first_line_commas += part.first_line_commas;
            first_line_end = part.has_line_feed ? &part : nullptr;
        }
    }
    width_ = first_line_commas + 1;
    height_ = line_feeds;
    ends_in_line_feed_ = last.last_byte == '\n';
    return first_line_end != nullptr ? read_width_line_end(first_line_end->first_line_feed_at)
                                     : Expected<void>{};
}

// The two bytes before the width line's line feed: they may lie in another
// part, or in another buffer of the same one.
Expected<void> GridFile::read_width_line_end(std::uint64_t line_feed_at) {
    char bytes[2] = {};
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(line_feed_at, 2));
    const ssize_t got = read_at(fd_, bytes, wanted, line_feed_at - wanted);
    if (got < 0) {
        return failed_read();
    }
    if (static_cast<std::size_t>(got) != wanted) {
        return changed();
    }
    const std::string_view end = cell_cutting::line_before(bytes, bytes + wanted);
    width_line_ends_in_comma_ = !end.empty() && end.back() == ',';
    width_line_bytes_ = line_feed_at - (wanted - end.size());
    return {};
}

Expected<void> GridFile::read_rows(unsigned index, const RowVisitor& visit) const {
    const Part& part = parts_[index];
    LineCompactor compactor(width_, cell_bytes_kept_);
    LineScanner lines(fd_, part.begin, size_, buffer_size_, compactor);
    // The bytes before the part's first line feed end a line that an earlier
    // part hands over (or the first line, which is no row).
    std::uint64_t line_feed_at = 0;
    Expected<void> status = lines.skip_past_line_feed(part.end, line_feed_at);
    std::uint64_t row = part.line_feeds_before;
    const std::uint64_t rows_end = row + part.line_feeds;
    // Each line feed in the part begins a row of the part.
    while (status.has_value() && line_feed_at < part.end) {
        if (row == rows_end) {
            return changed();
        }
        std::string_view line;
        status = lines.next(line, line_feed_at);
        if (status.has_value()) {
            visit(static_cast<std::uint32_t>(row++), CellRow(line));
        }
    }
    if (status.has_value() && row != rows_end) {
        return changed();
    }
    return status;
}

Expected<void> GridFile::count(std::atomic<std::uint64_t>* counted) {
    std::vector<Expected<void>> results(parts());
    run_parts(parts(), [&](unsigned part) { results[part] = count_part(part, counted); });
    results.push_back(finish_count());
    return first_failure(results);
}

Expected<void> GridFile::read_all_rows(const PartRowVisitor& visit) const {
    std::vector<Expected<void>> results(parts());
    run_parts(parts(), [&](unsigned part) {
        results[part] = read_rows(
            part, [&](std::uint32_t row, const CellRow& cells) { visit(part, row, cells); });
    });
    return first_failure(results);
}
