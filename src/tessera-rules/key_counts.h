#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.h"
#include "grid/cell_row.h"
#include "grid/input_file.h"

/// How many drawn cells hold each key: cells of one byte in a table, longer
/// ones in a hash map; the empty cell is not counted, as no rule can name it.
class KeyCounts {
  public:
    /// Counts the first `width` cells of `cells`, the pixels they become.
    void add_row(const CellRow& cells, std::uint64_t width);
    /// Adds the counts of `other`, which is left empty.
    void merge(KeyCounts& other);

    struct Key {
        std::string text;
        std::uint64_t cells = 0;
    };
    /// Every key counted, most cells first, ties by the key's bytes.
    [[nodiscard]] std::vector<Key> by_count() const;

    /// A key is kept to this many bytes: longer than any argument of a
    /// command, which a rule text is, so no rule could name it anyway.
    static constexpr std::size_t LONGEST_KEPT = std::size_t{128} << 10;

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };

    std::array<std::uint64_t, 256> one_byte_{};
    std::unordered_map<std::string, std::uint64_t, Hash, std::equal_to<>> longer_;
};

/// A grid's keys and its picture's pixels, as tessera would draw it; or of
/// several grids, counted together.
struct GridKeys {
    std::uint64_t cells = 0;
    KeyCounts counts;

    /// Adds the keys of `other`, whose counts are left empty.
    void merge(GridKeys& other) {
        cells += other.cells;
        counts.merge(other.counts);
    }
};

/// Reads `input` as tessera reads it, a regular file in parts on every CPU,
/// anything else as it arrives, read on one thread and counted on the others.
/// Fails with the system's reason (`Failure::input`).
Expected<GridKeys> count_keys(const InputFile& input);
