// tessera-grid's CSV reader on any bytes: read whole and in pieces it gives
// the same grid or the same refusal, and a grid it gives has as many cells in
// every row as its width line says, none holding a byte that would part a
// rule. (x,y,value lines are left out: three of them may rightly make a grid
// of a billion cells, which no run of a fuzzer could write.)
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tessera-grid/cell_values.h"
#include "tessera-grid/csv_cells.h"
#include "tessera-grid/grid_text.h"

namespace {

// What a reader wrote into a memory file, and its refusal, if any.
template <class Read>
std::string written_by(const Read& read) {
    const int fd = memfd_create("grid", 0);
    if (fd < 0) {
        std::abort();
    }
    std::string told;
    {
        GridText out(fd);
        const Outcome<> outcome = read(out);
        told = outcome ? "" : outcome.error().message;
        if (!out.finish()) {
            std::abort();
        }
    }
    std::string text(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
    if (pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        std::abort();
    }
    close(fd);
    return told + '\0' + text;
}

// Every row of `grid` holds as many cells as its width line.
void check_rows(const std::string& grid) {
    std::size_t line_start = 0;
    const std::size_t first_end = std::min(grid.find('\n'), grid.size());
    const auto commas = std::count(grid.begin(), grid.begin() + static_cast<long>(first_end), ',');
    while (line_start <= grid.size()) {
        const std::size_t end = std::min(grid.find('\n', line_start), grid.size());
        if (std::count(grid.begin() + static_cast<long>(line_start),
                       grid.begin() + static_cast<long>(end), ',') != commas) {
            std::abort();
        }
        line_start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const CellKeys keys({{10, 100}, {"low", "mid", "high"}}, data[0] % 2 == 0 ? -9999.0 : 0.0);
    const CsvShape shape{(data[0] & 2) != 0, (data[0] & 4) != 0};
    const std::size_t piece = data[0] % 7 + 1;
    const auto csv = [&](std::size_t cut) {
        return written_by([&](GridText& out) {
            CsvCells cells(shape, keys, out);
            for (std::size_t at = 0; at < bytes.size(); at += cut) {
                if (Outcome<> fed = cells.feed(bytes.substr(at, cut)); !fed) {
                    return fed;
                }
            }
            return cells.end();
        });
    };
    const std::string whole = csv(bytes.size() + 1);
    if (csv(piece) != whole) {
        std::abort();
    }
    if (whole.front() == '\0') {  // no refusal
        const std::string grid = whole.substr(1);
        check_rows(grid);
        // Only the grid's own commas and line ends part its cells.
        if (std::ranges::any_of(grid, [](char byte) {
                return byte != ',' && byte != '\n' && separates_rules(byte);
            })) {
            std::abort();
        }
    }
    return 0;
}
