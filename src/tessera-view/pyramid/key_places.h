#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "tessera-view/pyramid/pyramid_shape.h"

/// Where the cells of one color lie: a grid of squares `1 << step` cells on a
/// side laid over the picture from its top left, and the runs of squares in
/// its rows that hold any cell of that color, however few.
struct KeyPlaces {
    int step = 0;
    /// The runs, rows top to bottom and each row's left to right, as three
    /// numbers each: the rows down from the run before (from row 0 for the
    /// first), the squares from where the run before ended (in a row of its
    /// own, from the row's start), and its length less one; each number in
    /// digits of 5 bits, the lowest first, all but the last with 32 added,
    /// written with the 64 characters A-Z a-z 0-9 - _.
    std::string runs;
    std::size_t count = 0;  // of runs
};

/// At most this many runs for all colors together, the page's share of them:
/// about a megabyte of script, whatever the number of keys.
inline constexpr std::size_t MOST_PLACE_RUNS = std::size_t{1} << 17;

/// The places of each of `colors` (0xRRGGBB) in the native level of a page
/// of `width` x `height` cells whose tiles are in the directory `page`, read
/// back from them. Each color gets the finest grid that lets all together
/// take at most `most_runs` runs, the color with the most runs made coarser
/// first, so that a rare key keeps its very cells; a grid one square big is
/// one run, however many colors there are. Made on every processor.
Outcome<std::vector<KeyPlaces>> find_places(int page, const PyramidShape& shape,
                                            std::uint64_t width, std::uint64_t height,
                                            const std::vector<std::uint32_t>& colors,
                                            std::size_t most_runs = MOST_PLACE_RUNS);
