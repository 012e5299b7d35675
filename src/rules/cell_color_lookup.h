#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "rules/color_rules.h"

/// The rule table arranged for finding a cell's color in a few nanoseconds,
/// without allocating: a direct table for cells of one byte and an open-address
/// hash for longer ones. It gives exactly the answers of color_for_cell, and
/// refers to the keys of `table`, which must outlive it unchanged. No set of
/// keys makes a lookup slow: every byte of a key takes part in its hash, the
/// hash is seeded, and a seed that leaves a run of more than `MAX_RUN` taken
/// slots is tried again, so a lookup reads the cell for its hash, and a cell
/// of more than eight bytes once more to compare it with the key, and a few slots.
class CellColorLookup {
  public:
    explicit CellColorLookup(const ColorRuleTable& table);

    /// The most slots a lookup reads, but for tables so large that no seed
    /// leaves shorter runs (none seen in the tests below a million keys).
    static constexpr std::size_t MAX_RUN = 32;

    [[nodiscard]] ColorValue color_for_cell(std::string_view cell) const {
        if (cell.size() <= 1) {
            return cell.empty() ? default_color_ : one_byte_[static_cast<unsigned char>(cell[0])];
        }
        if (cell.size() > longest_) {
            return default_color_;  // longer than every key: nothing to hash
        }
        const std::uint64_t signature = signature_of(cell);
        for (std::size_t slot = slot_of(signature, cell.size());; slot = (slot + 1) & slot_mask_) {
            const Entry& entry = slots_[slot];
            if (entry.size == cell.size() && entry.signature == signature &&
                (cell.size() <= 8 || std::string_view(entry.key, entry.size) == cell)) {
                return entry.color;
            }
            // Without collisions a key can only be in its own slot.
            if (collision_free_ || entry.size == 0) {
                return default_color_;
            }
        }
    }

    /// The most taken slots in a row, the last wrapping round to the first:
    /// the most a miss reads.
    [[nodiscard]] std::size_t longest_run() const;

  private:
    struct Entry {
        std::uint64_t signature = 0;
        std::size_t size = 0;  // 0 marks a free slot: keys of one byte or none live elsewhere
        const char* key = nullptr;
        ColorValue color = 0;
    };

    // Packs the bytes of a text of 2 to 8 bytes into 64 bits without loss (its
    // size told apart), so such keys compare by one number; longer texts get a
    // seeded hash of all their bytes, eight at a time, and are compared in full.
    [[nodiscard]] std::uint64_t signature_of(std::string_view text) const {
        const char* const p = text.data();
        const std::size_t n = text.size();
        if (n < 4) {
            return std::uint64_t{static_cast<unsigned char>(p[0])} |
                   std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
                   std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
        }
        if (n <= 8) {
            return std::uint64_t{load32(p)} | std::uint64_t{load32(p + n - 4)} << 32;
        }
        std::uint64_t hash = seed_;
        for (std::size_t at = 0; at + 8 < n; at += 8) {
            hash = mix(hash ^ load64(p + at));
        }
        return mix(hash ^ load64(p + n - 8));
    }
    // A bijection of 64 bits in which every input bit reaches every output bit.
    static std::uint64_t mix(std::uint64_t x) {
        x ^= x >> 32;
        x *= 0xD6E8FEB86659FD93ULL;
        x ^= x >> 32;
        x *= 0xD6E8FEB86659FD93ULL;
        return x ^ (x >> 32);
    }
    static std::uint32_t load32(const char* p) {
        std::uint32_t value = 0;
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    static std::uint64_t load64(const char* p) {
        std::uint64_t value = 0;
        std::memcpy(&value, p, sizeof value);
        return value;
    }

    [[nodiscard]] std::size_t slot_of(std::uint64_t signature, std::size_t size) const {
        return static_cast<std::size_t>(((signature ^ size) * multiplier_) >> slot_shift_);
    }

    // Places the keys in `slots` slots; true if every key got its own slot.
    bool place(const ColorRuleTable& table, std::size_t slots, std::uint64_t multiplier);

    ColorValue default_color_;
    std::size_t longest_ = 0;  // the longest key's bytes
    std::uint64_t seed_ = 0;
    std::array<ColorValue, 256> one_byte_{};
    std::vector<Entry> slots_;
    std::size_t slot_mask_ = 0;
    int slot_shift_ = 64;
    std::uint64_t multiplier_ = 0;
    bool collision_free_ = false;
};
