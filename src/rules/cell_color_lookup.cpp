#include "rules/cell_color_lookup.h"

#include <algorithm>
#include <bit>

namespace {

// Beyond this, a collision-free placement is too unlikely to be worth the tries.
constexpr std::size_t MAX_KEYS_FOR_COLLISION_FREE = 256;

}  // namespace

CellColorLookup::CellColorLookup(const ColorRuleTable& table)
    : default_color_(::color_for_cell(table, {})) {
    one_byte_.fill(default_color_);
    std::size_t longer_keys = 0;
    for (const auto& [key, color] : table) {
        longest_ = std::max(longest_, key.size());
        if (key.size() == 1) {
            one_byte_[static_cast<unsigned char>(key[0])] = color;
        } else if (key.size() > 1) {
            ++longer_keys;
        }
    }

    // Look for a multiplier that gives every key a slot of its own: a miss then
    // costs one probe, and every lookup takes the same branches. Small tables,
    // the usual case, find one within a few tries at two or four times their size.
    const std::size_t slots = std::bit_ceil(std::max<std::size_t>(8, 2 * longer_keys));
    std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
    if (longer_keys <= MAX_KEYS_FOR_COLLISION_FREE) {
        for (std::size_t size = slots; size <= 4 * slots; size *= 2) {
            for (int attempt = 0; attempt < 16; ++attempt, seed += 0x9E3779B97F4A7C15ULL) {
                if (place(table, size, seed | 1)) {
                    collision_free_ = true;
                    return;
                }
            }
        }
    }
    // Otherwise at most a quarter of the slots are taken, so a miss ends after a
    // probe or two; a seed that still leaves a long run, as keys chosen against
    // the hash would, is given up for another.
    for (int attempt = 0; attempt < 64; ++attempt, seed += 0x9E3779B97F4A7C15ULL) {
        place(table, 2 * slots, seed | 1);
        if (longest_run() <= MAX_RUN) {
            return;
        }
    }
}

std::size_t CellColorLookup::longest_run() const {
    std::size_t longest = 0;
    std::size_t run = 0;
    // Twice round, so that a run across the end is counted whole.
    for (std::size_t i = 0; i < 2 * slots_.size() && longest < slots_.size(); ++i) {
        run = slots_[i & slot_mask_].size != 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

bool CellColorLookup::place(const ColorRuleTable& table, std::size_t slots,
                            std::uint64_t multiplier) {
    slots_.assign(slots, Entry{});
    slot_mask_ = slots - 1;
    slot_shift_ = 64 - std::countr_zero(slots);
    multiplier_ = multiplier;
    seed_ = multiplier * 0xD6E8FEB86659FD93ULL;
    bool collision_free = true;
    for (const auto& [key, color] : table) {
        if (key.size() <= 1) {
            continue;
        }
        const std::uint64_t signature = signature_of(key);
        std::size_t slot = slot_of(signature, key.size());
        while (slots_[slot].size != 0) {
            slot = (slot + 1) & slot_mask_;
            collision_free = false;
        }
        slots_[slot] = {signature, key.size(), key.data(), color};
    }
    return collision_free;
}
