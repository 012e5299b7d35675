// Any bytes: the reader must not crash, `height` must be the number of line
// feeds, and every row's cells must join back into its line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "grid/cell_grid.h"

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
    return 0;
}
