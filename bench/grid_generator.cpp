/*
 * Builds repeatable test grids as comma-separated text, together with matching color rules. Each
 * cell's category comes from its coordinates alone: write_grid adds up three layers of noise,
 * noise blends hashed lattice corners from mix, and a second hash scatters speckle. generate_grid
 * collects the same rows in a string. Rules and cells share one category index, so both must be
 * made for the same kind.
 */
#include "grid_generator.h"

#include <array>
#include <cmath>
#include <sstream>
#include <string_view>

namespace {

// A category is an index into both tables, so their order must match. There are ten entries
// because write_grid yields categories 0 to 9.
constexpr std::array<std::string_view, 10> WORDS = {"forest",   "water",   "urban",  "meadow",
                                                    "cropland", "wetland", "shrubs", "glacier",
                                                    "pasture",  "orchard"};
constexpr std::array<std::string_view, 10> COLORS = {"2E7D32", "1E88E5", "757575", "C8E6A0",
                                                     "E6C35C", "4DB6AC", "8D6E63", "E0F7FA",
                                                     "AED581", "F48FB1"};

// The factors differ, so swapping x and y generally gives another hash. Overflow wraps, as
// unsigned arithmetic defines.
std::uint32_t mix(std::uint32_t x, std::uint32_t y) {
    std::uint32_t h = x * 0x9E3779B1U ^ y * 0x85EBCA77U;
    h ^= h >> 15;
    h *= 0x2C1B3C6DU;
    h ^= h >> 12;
    return h;
}

// Value noise on a lattice of `cell` pixels, in [0, 1).
double noise(std::uint32_t x, std::uint32_t y, std::uint32_t cell, std::uint32_t salt) {
    // With x = 150 and cell = 97, fx is about 1.546: lattice column 1, and 0.546 of the way to
    // column 2.
    const double fx = static_cast<double>(x) / cell;
    const double fy = static_cast<double>(y) / cell;
    const auto x0 = static_cast<std::uint32_t>(fx);
    const auto y0 = static_cast<std::uint32_t>(fy);
    const double tx = fx - x0;
    const double ty = fy - y0;
    // Keeps the upper 24 bits and divides by 2^24, so a corner is always below 1. The salt shifts
    // the lattice to give each layer other values.
    auto at = [&](std::uint32_t i, std::uint32_t j) {
        return (mix(i + salt, j) >> 8) / 16777216.0;
    };
    const double top = at(x0, y0) * (1 - tx) + at(x0 + 1, y0) * tx;
    const double bottom = at(x0, y0 + 1) * (1 - tx) + at(x0 + 1, y0 + 1) * tx;
    return top * (1 - ty) + bottom * ty;
}

}  // namespace

void write_grid(std::ostream& out, std::uint32_t width, std::uint32_t height, KeyKind kind,
                bool final_line_end) {
    std::string text;
    for (std::uint32_t x = 0; x < width; ++x) {
        text += x == 0 ? "c" : ",c";
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        // The line end comes before each row, which leaves the last one optional.
        text += '\n';
        for (std::uint32_t x = 0; x < width; ++x) {
            const double value =
                0.6 * noise(x, y, 97, 1) + 0.3 * noise(x, y, 23, 2) + 0.1 * noise(x, y, 5, 3);
            // The weights add up to 1, so the value stays in the noise's range: 0.37 gives
            // category 3, "meadow". The remainder guards the index.
            auto category = static_cast<std::size_t>(value * 10) % 10;
            if (mix(x, y) % 50 == 0) {
                // Swapped arguments matter: mix(x, y) is a multiple of 50 here, so its own
                // remainder would always be 0.
                category = mix(y, x) % 10;  // speckle
            }
            if (x != 0) {
                text += ',';
            }
            if (kind == KeyKind::words) {
                text += WORDS[category];
            } else {
                text += static_cast<char>('0' + category);
            }
        }
        out << text;
        text.clear();
    }
    if (final_line_end) {
        text += '\n';
    }
    out << text;
}

std::string generate_grid(std::uint32_t width, std::uint32_t height, KeyKind kind,
                          bool final_line_end) {
    std::ostringstream out;
    write_grid(out, width, height, kind, final_line_end);
    return std::move(out).str();
}

std::string rules_for(KeyKind kind) {
    std::string rules = "<default>=000000";
    for (std::size_t i = 0; i < WORDS.size(); ++i) {
        rules += ';';
        rules += kind == KeyKind::words ? std::string(WORDS[i]) : std::string(1, char('0' + i));
        rules += '=';
        rules += COLORS[i];
    }
    return rules;
}
