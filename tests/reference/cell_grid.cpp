#include "reference/cell_grid.h"

#include <algorithm>
#include <limits>

namespace {

std::uint32_t saturated_count(std::size_t count) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

CellGrid read_cell_grid(std::istream& input, std::size_t block_size) {
    CellGrid grid;
    bool first_line = true;
    auto take_line = [&](std::string_view line) {
        if (first_line) {
            grid.width = saturated_count(cell_cutting::count_bytes(line, ',') + std::size_t{1});
            first_line = false;
        } else {
            grid.rows.emplace_back(line);
        }
    };

    // The bytes of a line that a block could not finish move to the front of
    // the next block, so every line lies whole in one block.
    const char* carry = nullptr;
    std::size_t carry_size = 0;
    std::size_t capacity = std::max<std::size_t>(block_size, 1);
    for (;;) {
        // Long lines get larger blocks, so the copied tails stay a small share.
        while (carry_size > capacity / 64) {
            capacity *= 2;
        }
        auto block = std::make_unique_for_overwrite<char[]>(capacity);
        std::copy_n(carry, carry_size, block.get());
        const bool carry_was_whole_block =
            !grid.blocks.empty() && carry == grid.blocks.back().get();
        if (carry_was_whole_block) {
            grid.blocks.pop_back();  // it held nothing but the start of this line
        }

        const std::size_t wanted = capacity - carry_size;
        input.read(block.get() + carry_size, static_cast<std::streamsize>(wanted));
        const auto got = static_cast<std::size_t>(input.gcount());
        const char* const data_end = block.get() + carry_size + got;

        const char* line_start = block.get();
        for (const char* scan = block.get() + carry_size;;) {
            const void* found = std::memchr(scan, '\n', static_cast<std::size_t>(data_end - scan));
            if (found == nullptr) {
                break;
            }
            const char* line_feed = static_cast<const char*>(found);
            take_line(cell_cutting::line_before(line_start, line_feed));
            line_start = scan = line_feed + 1;
        }

        carry = line_start;
        carry_size = static_cast<std::size_t>(data_end - line_start);
        grid.blocks.push_back(std::move(block));
        // A short read is the end of the data, or a failure the stream keeps.
        if (got < wanted) {
            take_line({carry, carry_size});
            break;
        }
    }
    grid.height = saturated_count(grid.rows.size());
    return grid;
}
