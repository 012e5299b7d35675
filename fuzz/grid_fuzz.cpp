// Any bytes: the reader must not crash, `height` must be the number of line
// feeds, and every row's cells must join back into its line. The same bytes as
// a file, read twice in parts, must give the same rows.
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

namespace {

// The two-pass reader of a file holding `bytes`, in `parts` parts, against the lines.
void check_read_twice(const std::string& bytes, unsigned parts, std::size_t buffer_size,
                      const std::vector<std::string>& lines) {
    static const int fd = memfd_create("grid", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    GridFile file(fd, bytes.size(), parts, buffer_size);
    for (unsigned part = 0; part < file.parts(); ++part) {
        if (!file.count_part(part).ok()) {
            std::abort();
        }
    }
    if (!file.finish_count().ok() || file.height() != lines.size() - 1 ||
        file.width() !=
            static_cast<std::uint64_t>(std::count(lines[0].begin(), lines[0].end(), ',')) + 1) {
        std::abort();
    }
    std::vector<int> seen(file.height());
    for (unsigned part = 0; part < file.parts(); ++part) {
        const GridFile::Status status =
            file.read_rows(part, [&](std::uint32_t row, const CellRow& cells) {
                if (row >= seen.size() || seen[row]++ != 0 || cells.line() != lines[row + 1]) {
                    std::abort();
                }
            });
        if (!status.ok()) {
            std::abort();
        }
    }
    if (std::count(seen.begin(), seen.end(), 1) != static_cast<std::ptrdiff_t>(seen.size())) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks a block size, so that lines fall across blocks.
    const std::size_t block_size = 1 + data[0] % 64;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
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
    check_read_twice(bytes, 1 + data[0] / 64 % 4 * 3, block_size, lines);
    return 0;
}
