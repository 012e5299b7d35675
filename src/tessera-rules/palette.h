#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "rules/color_rules.h"

/// A color's place in OKLab (Björn Ottosson, 2020), a perceptual space in which
/// the straight distance between two colors follows how far apart they look,
/// in units of 1/100000, so that distances compare exactly on every machine.
struct OkLab {
    std::int32_t lightness = 0;
    std::int32_t a = 0;
    std::int32_t b = 0;

    static OkLab of(ColorValue rgb);
    /// The square of the distance to `other`.
    [[nodiscard]] std::int64_t distance_squared(const OkLab& other) const;
};

/// Colors for keys, each told apart from the ones before at a glance: first
/// Kelly's colors of maximum contrast, then each the color farthest in OKLab
/// from every color taken so far. None equals a color taken; the same colors
/// taken give the same colors, in the same order.
class Palette {
  public:
    /// `taken`: the colors already given (the default's and the user's own).
    explicit Palette(const std::vector<ColorValue>& taken);

    /// The next color.
    ColorValue next();

    /// Kelly's colors closer than this to a color taken are left out.
    static constexpr std::int64_t KELLY_NEAREST = 5000;

  private:
    void take(ColorValue color);
    [[nodiscard]] bool far_from_taken(const OkLab& place) const;
    void sort_remaining();

    std::unordered_set<ColorValue> taken_;
    std::vector<OkLab> taken_places_;
    std::size_t kelly_next_ = 0;
    // The candidates, 32 levels a channel: each one's distance to the
    // nearest color taken, and once the farthest are found one by one, the
    // rest in order of that distance.
    std::vector<OkLab> candidate_places_;
    std::vector<std::int64_t> nearest_taken_;
    std::size_t farthest_picked_ = 0;
    std::vector<std::uint32_t> remaining_;
    std::size_t remaining_next_ = 0;
    bool remaining_sorted_ = false;
    std::uint32_t walk_ = 0;  // past every candidate, through all colors
};
