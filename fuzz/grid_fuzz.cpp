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

#include "grid/grid_file.h"
#include "grid/grid_stream.h"
#include "piece_reader.h"
#include "reference/cell_grid.h"
#include "same_pixels.h"

namespace {

// Whether the line `got` gives the pixels of the line `expected`.
bool same_line_pixels(std::string_view got, std::string_view expected, std::uint64_t width,
                      std::size_t longest) {
    return same_pixels(cells_of(got), cells_of(expected), width, longest);
}

// The reader of a pipe, given the bytes `piece` or fewer at a time.
void check_stream(const std::string& bytes, std::size_t block_size, std::size_t kept,
                  std::size_t piece, const std::vector<std::string>& lines) {
    GridStream stream(piece_reader(bytes, piece), kept, block_size);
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
                !same_line_pixels(cells.line(), lines[row + 1], width, kept - 1)) {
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
                    !same_line_pixels(cells.line(), lines[row + 1], file.width(), kept - 1)) {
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
