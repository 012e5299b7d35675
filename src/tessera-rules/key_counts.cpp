#include "tessera-rules/key_counts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/parallel.h"
#include "grid/block_workers.h"
#include "grid/grid_file.h"
#include "grid/grid_stream.h"

void KeyCounts::add_row(const CellRow& cells, std::uint64_t width) {
    std::uint64_t x = 0;
    cells.for_each_cell([&](std::string_view cell) {
        if (x++ >= width || cell.empty()) {
            return;
        }
        if (cell.size() == 1) {
            ++one_byte_[static_cast<unsigned char>(cell[0])];
            return;
        }
        cell = cell.substr(0, LONGEST_KEPT);
        if (const auto found = longer_.find(cell); found != longer_.end()) {
            ++found->second;
        } else {
            longer_.emplace(cell, 1);
        }
    });
}

void KeyCounts::merge(KeyCounts& other) {
    for (std::size_t byte = 0; byte < one_byte_.size(); ++byte) {
        one_byte_[byte] += std::exchange(other.one_byte_[byte], 0);
    }
    if (longer_.empty()) {
        longer_.swap(other.longer_);
        return;
    }
    for (auto& [key, cells] : other.longer_) {
        longer_[key] += cells;
    }
    other.longer_.clear();
}

std::vector<KeyCounts::Key> KeyCounts::by_count() const {
    std::vector<Key> keys;
    keys.reserve(longer_.size() + 16);
    for (std::size_t byte = 0; byte < one_byte_.size(); ++byte) {
        if (one_byte_[byte] > 0) {
            keys.push_back({std::string(1, static_cast<char>(byte)), one_byte_[byte]});
        }
    }
    for (const auto& [key, cells] : longer_) {
        keys.push_back({key, cells});
    }
    std::ranges::sort(keys, [](const Key& a, const Key& b) {
        return a.cells != b.cells ? a.cells > b.cells : a.text < b.text;
    });
    return keys;
}

namespace {

// One more byte than a kept key: a longer cell is cut to a key no rule names.
constexpr std::size_t CELL_BYTES_KEPT = KeyCounts::LONGEST_KEPT + 1;

Expected<GridKeys> count_regular_file(const InputFile& input) {
    GridFile file(input.fd(), input.size(), threads_for(input.size()), CELL_BYTES_KEPT);
    if (Expected<void> counted = file.count(); !counted) {
        return counted.error();
    }
    std::vector<KeyCounts> counts(file.parts());
    const Expected<void> read =
        file.read_all_rows([&](unsigned part, std::uint32_t, const CellRow& cells) {
            counts[part].add_row(cells, file.width());
        });
    if (!read) {
        return read.error();
    }
    GridKeys keys{file.width() * file.height(), {}};
    for (KeyCounts& part : counts) {
        keys.counts.merge(part);
    }
    return keys;
}

// This thread reads, the others count, each into counts of its own.
Expected<GridKeys> count_stream(const InputFile& input) {
    const int fd = input.fd();
    // A pipe as large as a block, where the system allows it, as tessera's.
    (void)fcntl(fd, F_SETPIPE_SZ, static_cast<int>(GridStream::BLOCK_SIZE));
    GridStream stream([fd](char* buffer, std::size_t size) { return read(fd, buffer, size); },
                      CELL_BYTES_KEPT);
    if (Expected<void> read = stream.read_width(); !read) {
        return read.error();
    }
    const std::uint64_t width = stream.width();
    const unsigned workers = std::max(usable_cpus(), 2U) - 1;
    std::vector<KeyCounts> counts(workers);
    BlockWorkers counters(workers, [&](unsigned worker, const GridStream::Block& block) {
        block.for_each_row(
            [&](std::uint64_t, const CellRow& cells) { counts[worker].add_row(cells, width); });
    });
    Expected<bool> more = true;
    for (;;) {
        GridStream::Block* const block = counters.take_free();
        more = stream.next(*block);
        if (!more || !*more) {
            break;
        }
        counters.hand(block);
    }
    counters.finish();
    if (!more) {
        return more.error();
    }
    GridKeys keys{width * stream.rows(), {}};
    for (KeyCounts& part : counts) {
        keys.counts.merge(part);
    }
    return keys;
}

}  // namespace

Expected<GridKeys> count_keys(const InputFile& input) {
    return input.regular() ? count_regular_file(input) : count_stream(input);
}
