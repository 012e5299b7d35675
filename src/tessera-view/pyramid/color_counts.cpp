#include "tessera-view/pyramid/color_counts.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr std::string_view COUNTS_HEADER = "tessera-view count\n";

}  // namespace

std::size_t ColorCounts::slot_of(std::uint32_t color) const {
    // Fibonacci hashing: near colors spread over the table.
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>((color * 0x9E3779B97F4A7C15ULL) >> 40) & mask;
    while (slots_[at].used && slots_[at].color != color) {
        at = (at + 1) & mask;
    }
    return at;
}

void ColorCounts::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
    for (const Slot& slot : old) {
        if (slot.used) {
            slots_[slot_of(slot.color)] = slot;
        }
    }
}

void ColorCounts::add(std::uint32_t color, std::uint64_t pixels) {
    total_ += pixels;
    if (2 * (used_ + 1) > slots_.size()) {
        if (used_ >= MOST_COLORS) {
            const std::size_t at = slot_of(color);
            (slots_[at].used ? slots_[at].pixels : uncounted_) += pixels;
            return;
        }
        grow();
    }
    Slot& slot = slots_[slot_of(color)];
    if (!slot.used) {
        slot = {color, true, 0};
        ++used_;
    }
    slot.pixels += pixels;
}

void ColorCounts::add(const ColorCounts& other) {
    for (const Slot& slot : other.slots_) {
        if (slot.used) {
            add(slot.color, slot.pixels);
        }
    }
    add_uncounted(other.uncounted_);
}

std::uint64_t ColorCounts::of(std::uint32_t color) const {
    if (slots_.empty()) {
        return 0;
    }
    const Slot& slot = slots_[slot_of(color)];
    return slot.used ? slot.pixels : 0;
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> ColorCounts::sorted() const {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> colors;
    colors.reserve(used_);
    for (const Slot& slot : slots_) {
        if (slot.used) {
            colors.emplace_back(slot.color, slot.pixels);
        }
    }
    std::ranges::sort(colors);
    return colors;
}

const ColorCounts& PixelTally::flushed() {
    for (Entry& entry : entries_) {
        if (entry.pixels > 0) {
            counts_.add(entry.color, entry.pixels);
            entry.pixels = 0;
        }
    }
    return counts_;
}

// One line a level: its uncounted pixels, then each color and its pixels,
// all in hexadecimal.
std::string counts_text(const PyramidCounts& counts) {
    std::string text(COUNTS_HEADER);
    char digits[24];
    const auto append = [&](std::uint64_t value, char after) {
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, 16);
        text.append(digits, end).push_back(after);
    };
    for (const ColorCounts& level : counts) {
        append(level.uncounted(), ' ');
        for (const auto& [color, pixels] : level.sorted()) {
            append(color, ':');
            append(pixels, ' ');
        }
        text.back() = '\n';
    }
    return text;
}

Outcome<PyramidCounts> read_counts(const std::string& text) {
    const Refusal unreadable{"its count cannot be read"};
    if (!text.starts_with(COUNTS_HEADER) || !text.ends_with('\n')) {
        return unreadable;
    }
    PyramidCounts counts;
    const char* at = text.data() + COUNTS_HEADER.size();
    const char* const end = text.data() + text.size();
    // A number and the mark after it, which it gives; 0 where there is none.
    const auto number = [&](std::uint64_t& value) -> char {
        const auto [stop, error] = std::from_chars(at, end, value, 16);
        if (error != std::errc{} || stop == at || stop == end) {
            return 0;
        }
        at = stop + 1;
        return *stop;
    };
    // As counts_text writes them: colors ascending, none without pixels, no
    // more than a table counts, and sums that a count holds whole.
    while (at < end) {
        ColorCounts level;
        std::uint64_t uncounted = 0;
        char mark = number(uncounted);
        if (mark != ' ' && mark != '\n') {
            return unreadable;
        }
        level.add_uncounted(uncounted);
        std::uint64_t total = uncounted;
        std::size_t colors = 0;
        for (std::uint64_t last = 0; mark == ' '; ++colors) {
            std::uint64_t color = 0;
            std::uint64_t pixels = 0;
            if (number(color) != ':' || color > 0xFFFFFF || (colors > 0 && color <= last) ||
                colors >= ColorCounts::MOST_COLORS) {
                return unreadable;
            }
            mark = number(pixels);
            if ((mark != ' ' && mark != '\n') || pixels == 0) {
                return unreadable;
            }
            if (__builtin_add_overflow(total, pixels, &total)) {
                return Refusal{"its count sums past what a count holds"};
            }
            level.add(static_cast<std::uint32_t>(color), pixels);
            last = color;
        }
        counts.push_back(std::move(level));
    }
    return counts;
}
