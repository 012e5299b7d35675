#include "tessera-rules/palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace {

// Kenneth L. Kelly, "Twenty-two colors of maximum contrast", Color Engineering
// 3(6), 1965: in his order, each as the centroid of its ISCC-NBS color name,
// without his first two, white and black, which a page's background and a
// picture's edges take.
constexpr std::array<ColorValue, 20> KELLY = {
    0xF3C300, 0x875692, 0xF38400, 0xA1CAF1, 0xBE0032, 0xC2B280, 0x848482,
    0x008856, 0xE68FAC, 0x0067A5, 0xF99379, 0x604E97, 0xF6A600, 0xB3446C,
    0xDCD300, 0x882D17, 0x8DB600, 0x654522, 0xE25822, 0x2B3D26,
};

constexpr unsigned LEVELS = 32;  // a channel's levels among the candidates
constexpr std::size_t CANDIDATES = std::size_t{LEVELS} * LEVELS * LEVELS;
// Past so many, each further farthest color costs a pass over every
// candidate and tells little apart: the rest go in one sorted order.
constexpr std::size_t FARTHEST_ONE_BY_ONE = 1024;

ColorValue candidate_color(std::uint32_t index) {
    const auto level = [](std::uint32_t step) {
        return (step * 255 + (LEVELS - 1) / 2) / (LEVELS - 1);
    };
    return level(index / (LEVELS * LEVELS)) << 16 | level(index / LEVELS % LEVELS) << 8 |
           level(index % LEVELS);
}

double linear(unsigned channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

OkLab OkLab::of(ColorValue rgb) {
    const double r = linear(rgb >> 16 & 0xFF);
    const double g = linear(rgb >> 8 & 0xFF);
    const double b = linear(rgb & 0xFF);
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    const auto units = [](double x) { return static_cast<std::int32_t>(std::lround(x * 1e5)); };
    return {units(0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s),
            units(1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s),
            units(0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s)};
}

std::int64_t OkLab::distance_squared(const OkLab& other) const {
    const std::int64_t dl = lightness - other.lightness;
    const std::int64_t da = a - other.a;
    const std::int64_t db = b - other.b;
    return dl * dl + da * da + db * db;
}

Palette::Palette(const std::vector<ColorValue>& taken)
    : candidate_places_(CANDIDATES), nearest_taken_(CANDIDATES, INT64_MAX) {
    for (std::uint32_t index = 0; index < CANDIDATES; ++index) {
        candidate_places_[index] = OkLab::of(candidate_color(index));
    }
    for (const ColorValue color : taken) {
        take(color & 0xFFFFFF);
    }
}

void Palette::take(ColorValue color) {
    if (!taken_.insert(color).second) {
        return;
    }
    const OkLab place = OkLab::of(color);
    taken_places_.push_back(place);
    for (std::size_t index = 0; index < CANDIDATES; ++index) {
        nearest_taken_[index] =
            std::min(nearest_taken_[index], candidate_places_[index].distance_squared(place));
    }
}

bool Palette::far_from_taken(const OkLab& place) const {
    return std::ranges::all_of(taken_places_, [&](const OkLab& other) {
        return place.distance_squared(other) >= KELLY_NEAREST * KELLY_NEAREST;
    });
}

void Palette::sort_remaining() {
    remaining_.resize(CANDIDATES);
    std::iota(remaining_.begin(), remaining_.end(), 0U);
    std::ranges::stable_sort(remaining_, [&](std::uint32_t x, std::uint32_t y) {
        return nearest_taken_[x] > nearest_taken_[y];
    });
    remaining_sorted_ = true;
}

ColorValue Palette::next() {
    while (kelly_next_ < KELLY.size()) {
        const ColorValue color = KELLY[kelly_next_++];
        if (!taken_.contains(color) && far_from_taken(OkLab::of(color))) {
            take(color);
            return color;
        }
    }
    if (farthest_picked_ < FARTHEST_ONE_BY_ONE) {
        const auto farthest = std::ranges::max_element(nearest_taken_);
        if (*farthest > 0) {
            ++farthest_picked_;
            const ColorValue color =
                candidate_color(static_cast<std::uint32_t>(farthest - nearest_taken_.begin()));
            take(color);
            return color;
        }
    }
    if (!remaining_sorted_) {
        sort_remaining();
    }
    while (remaining_next_ < remaining_.size()) {
        const ColorValue color = candidate_color(remaining_[remaining_next_++]);
        if (taken_.insert(color).second) {
            return color;
        }
    }
    // Every candidate given: the other colors, in an order that spreads them
    // (an odd multiplier is a bijection of 24 bits), and once every color is
    // taken, colors again.
    constexpr std::size_t COLORS = std::size_t{1} << 24;
    if (taken_.size() >= COLORS) {
        return (walk_++ * 0x9E3779U) & 0xFFFFFF;
    }
    for (;;) {
        const ColorValue color = (walk_++ * 0x9E3779U) & 0xFFFFFF;
        if (taken_.insert(color).second) {
            return color;
        }
    }
}
