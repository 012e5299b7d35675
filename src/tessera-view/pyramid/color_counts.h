#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/refusal.h"

/// How many pixels of each color one level of the pyramid holds. Counted as
/// the pixels stream by, so a table a color: a grid of classes has few; a
/// photograph's colors past `MOST_COLORS` are summed as uncounted, so that no
/// picture makes the table grow without bound.
class ColorCounts {
  public:
    static constexpr std::size_t MOST_COLORS = std::size_t{1} << 20;

    void add(std::uint32_t color, std::uint64_t pixels);
    void add(const ColorCounts& other);
    /// Pixels of colors that were not counted, as another table tells them.
    void add_uncounted(std::uint64_t pixels) {
        total_ += pixels;
        uncounted_ += pixels;
    }

    /// The pixels of `color`; 0 for one not counted.
    [[nodiscard]] std::uint64_t of(std::uint32_t color) const;
    /// Every pixel added, counted or not.
    [[nodiscard]] std::uint64_t total() const { return total_; }
    /// The pixels whose colors came past `MOST_COLORS` others.
    [[nodiscard]] std::uint64_t uncounted() const { return uncounted_; }
    /// (color, pixels), colors ascending.
    [[nodiscard]] std::vector<std::pair<std::uint32_t, std::uint64_t>> sorted() const;

  private:
    struct Slot {
        std::uint32_t color = 0;
        bool used = false;
        std::uint64_t pixels = 0;
    };
    [[nodiscard]] std::size_t slot_of(std::uint32_t color) const;
    void grow();

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t uncounted_ = 0;
};

/// Counts pixels as they are made, in a small table of the colors met last,
/// each in the slot its bits pick, a color's pixels handed to the counts when
/// another takes its slot: the pixels of a map of classes then rarely reach
/// the counts' own table.
class PixelTally {
  public:
    void add(std::uint32_t color, std::uint64_t pixels) {
        Entry& entry = entries_[(color ^ (color >> 8) ^ (color >> 16)) & (SLOTS - 1)];
        if (entry.color != color) {
            if (entry.pixels > 0) {
                counts_.add(entry.color, entry.pixels);
            }
            entry = {color, 0};
        }
        entry.pixels += pixels;
    }
    /// The counts, every pixel added in.
    const ColorCounts& flushed();

  private:
    static constexpr std::size_t SLOTS = 256;
    struct Entry {
        std::uint32_t color = 0;
        std::uint64_t pixels = 0;
    };
    std::array<Entry, SLOTS> entries_{};
    ColorCounts counts_;
};

/// The counts of every level of a pyramid, level 0 first; the native one last.
using PyramidCounts = std::vector<ColorCounts>;

/// `counts` as a part keeps them, and read back; refused with what is wrong.
std::string counts_text(const PyramidCounts& counts);
Outcome<PyramidCounts> read_counts(const std::string& text);
