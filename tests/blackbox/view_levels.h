#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

// The levels above the native one, worked out here as the page must show
// them: each pixel the color whose counts, carried up through the levels, sum
// highest among its 2 x 2 (ties to the first in reading order); a level half
// the one below, rounded up. Rows of colors, and of counts.
struct Level {
    std::vector<std::vector<std::uint32_t>> colors;
    std::vector<std::vector<std::uint64_t>> counts;
};

inline Level level_above(const Level& below) {
    const std::size_t height = (below.colors.size() + 1) / 2;
    const std::size_t width = (below.colors[0].size() + 1) / 2;
    Level above{std::vector(height, std::vector<std::uint32_t>(width)),
                std::vector(height, std::vector<std::uint64_t>(width))};
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            std::vector<std::pair<std::uint32_t, std::uint64_t>> four;
            for (const std::size_t dy : {0, 1}) {
                for (const std::size_t dx : {0, 1}) {
                    if (2 * y + dy < below.colors.size() && 2 * x + dx < below.colors[0].size()) {
                        four.emplace_back(below.colors[2 * y + dy][2 * x + dx],
                                          below.counts[2 * y + dy][2 * x + dx]);
                    }
                }
            }
            std::uint64_t best = 0;
            for (const auto& [color, count] : four) {
                std::uint64_t sum = 0;
                for (const auto& [other, more] : four) {
                    sum += other == color ? more : 0;
                }
                if (sum > best) {
                    best = sum;
                    above.colors[y][x] = color;
                    above.counts[y][x] = sum;
                }
            }
        }
    }
    return above;
}

// The zoom at which a tile pixel is a picture pixel, level 0 being one tile.
inline int native_zoom_of(int width, int height) {
    int zoom = 0;
    for (int side = std::max(width, height); side > 256; side = (side + 1) / 2) {
        ++zoom;
    }
    return zoom;
}
