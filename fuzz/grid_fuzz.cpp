// Any bytes: the reader must not crash, `height` must be the number of line
// feeds, and every row's cells must join back into its line. The same bytes as
// a file, read twice in parts, and as a pipe, read as they arrive, must give
// rows of the same pixels: the same cells up to the width, where a cell too
// long for any key may be cut, and a missing cell may be an empty one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "grid/cell_grid.h"
#include "grid/grid_file.h"
#include "grid/grid_stream.h"

namespace {

std::vector<std::string_view> cells_of(std::string_view line) {
    std::vector<std::string_view> cells;
    split_csv_line(line, [&](std::string_view cell) { cells.push_back(cell); });
    return cells;
}

// Whether `got` gives the pixels of `expected` under keys of at most `longest` bytes.
bool same_pixels(std::string_view got, std::string_view expected, std::uint64_t width,
                 std::size_t longest) {
    const std::vector<std::string_view> a = cells_of(got);
    const std::vector<std::string_view> b = cells_of(expected);
    for (std::size_t x = 0; x < width && (x < a.size() || x < b.size()); ++x) {
        const std::string_view left = x < a.size() ? a[x] : std::string_view();
        const std::string_view right = x < b.size() ? b[x] : std::string_view();
        if (left != right && (left.size() <= longest || right.size() <= longest)) {
            return false;
        }
    }
    return true;
}

// The reader of a pipe, given the bytes `piece` or fewer at a time.
void check_stream(const std::string& bytes, std::size_t block_size, std::size_t kept,
                  std::size_t piece, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    GridStream stream(
        [&](char* buffer, std::size_t size) {
            const std::size_t n = std::min({size, piece, bytes.size() - at});
            std::copy_n(bytes.data() + at, n, buffer);
            at += n;
            return static_cast<ssize_t>(n);
        },
        kept, block_size);
    if (!stream.read_width()) {
        std::abort();
    }
    const std::uint64_t width = stream.width();
    GridStream::Block block;
    std::uint64_t next_row = 0;
    Expected<bool> read = true;
    while ((read = stream.next(block)) && *read) {
        block.for_each_row([&](std::uint64_t row, const CellRow& cells) {
            if (row != next_row++ || row + 1 >= lines.size() ||
                !same_pixels(cells.line(), lines[row + 1], width, kept - 1)) {
                std::abort();
            }
        });
    }
    if (!read || next_row != lines.size() - 1 || stream.rows() != next_row) {
        std::abort();
    }
}

// The two-pass reader of a file holding `bytes`, in `parts` parts, against the lines.
void check_read_twice(const std::string& bytes, unsigned parts, std::size_t buffer_size,
                      std::size_t kept, const std::vector<std::string>& lines) {
    static const int fd = memfd_create("grid", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    GridFile file(fd, bytes.size(), parts, kept, buffer_size);
    for (unsigned part = 0; part < file.parts(); ++part) {
        if (!file.count_part(part)) {
            std::abort();
        }
    }
    if (!file.finish_count() || file.height() != lines.size() - 1 ||
        file.width() !=
            static_cast<std::uint64_t>(std::count(lines[0].begin(), lines[0].end(), ',')) + 1) {
        std::abort();
    }
    std::vector<int> seen(file.height());
    for (unsigned part = 0; part < file.parts(); ++part) {
        const Expected<void> status =
            file.read_rows(part, [&](std::uint32_t row, const CellRow& cells) {
                if (row >= seen.size() || seen[row]++ != 0 ||
                    !same_pixels(cells.line(), lines[row + 1], file.width(), kept - 1)) {
                    std::abort();
                }
            });
        if (!status) {
            std::abort();
        }
    }
    if (std::count(seen.begin(), seen.end(), 1) != static_cast<std::ptrdiff_t>(seen.size())) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first byte picks a block size, so that lines fall across blocks, and
    // the second the bytes of a cell kept (a longest key of 0 to 7 bytes) and
    // the size of a pipe's reads.
    const std::size_t block_size = 1 + data[0] % 64;
    const std::size_t kept = 1 + data[1] % 8;
    const std::size_t piece = 1 + data[1] / 8 % 32;
    const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::istringstream input(bytes);
    const CellGrid grid = read_cell_grid(input, block_size);

    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t feed; (feed = bytes.find('\n', start)) != std::string::npos;
         start = feed + 1) {
        std::string line = bytes.substr(start, feed - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
    }
    lines.push_back(bytes.substr(start));

    const auto feeds = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    const auto commas = static_cast<std::size_t>(std::count(lines[0].begin(), lines[0].end(), ','));
    if (grid.height != feeds || grid.rows.size() != feeds || grid.width != commas + 1) {
        std::abort();
    }
    for (std::size_t r = 0; r < grid.rows.size(); ++r) {
        std::string joined;
        std::size_t cells = 0;
        grid.rows[r].for_each_cell([&](std::string_view cell) {
            if (cell.find(',') != std::string_view::npos) {
                std::abort();
            }
            joined += (cells++ == 0 ? "" : ",");
            joined += cell;
        });
        if (joined != lines[r + 1] || grid.rows[r].line() != lines[r + 1]) {
            std::abort();
        }
    }
    check_read_twice(bytes, 1 + data[0] / 64 % 4 * 3, block_size, kept, lines);
    check_stream(bytes, block_size, kept, piece, lines);
    return 0;
}
