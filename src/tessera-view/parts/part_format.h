#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/refusal.h"

/// A part of a page, made from one band where it is drawn: the tiles of its
/// rows at the native level and at the `steps` levels above it (its rows begin
/// at a multiple of 256 x 2^steps, so its tiles are the page's own), the key
/// scripts of its native tiles, its top level's pixels with their counts (the
/// strip), how many pixels of each color each of its levels holds (its
/// count, the highest level first), and its facts. This is what it holds, as a merge reads it.
inline constexpr const char* PART_FACTS = "part";
inline constexpr const char* PART_STRIP = "strip";
inline constexpr const char* PART_COUNT = "count";

/// The largest side of a picture, as vips' coordinates hold it.
inline constexpr std::uint64_t MOST_SIDE = 2147483647;

/// One level of a part's tiles: where it lies in the part, and its rows in
/// the page's numbering.
struct PartLevel {
    std::string directory;  // "tiles/N"
    std::uint64_t first_row = 0;
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
    bool native = false;  // the level whose tiles have key scripts
};

/// What a part says of itself, and what a merge holds parts to.
struct PartFacts {
    std::uint64_t band = 0;  // from 1
    std::uint64_t rows = 0;  // of every band but the last
    int steps = 0;           // the levels above the native one that it holds
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string encoder;  // the library, and its version, that made its tiles
    std::string tiles;    // the options it made them with
    std::string name;     // its picture's

    /// The levels above the native one that a band of `rows` rows holds: as
    /// often as `rows` / 256 halves, and at most 15, so that a pixel of the
    /// top level, 4^steps cells at most, counts them in the strip's 32 bits.
    static int steps_of(std::uint64_t rows);

    [[nodiscard]] std::string text() const;
    /// The facts of `text`, each number in range and agreeing with the others;
    /// else why not.
    static Outcome<PartFacts> read(const std::string& text);

    /// The page's row of the band's first.
    [[nodiscard]] std::uint64_t first_row() const { return (band - 1) * rows; }
    /// Its levels, the native one first.
    [[nodiscard]] std::vector<PartLevel> levels() const;
    /// The width and height of its top level, which its strip holds.
    [[nodiscard]] std::uint64_t top_width() const;
    [[nodiscard]] std::uint64_t top_height() const;
    /// What the whole picture is called: the band's name without its band's
    /// number ("land-1.ppm" is "land.ppm"), else the band's name.
    [[nodiscard]] std::string picture_name() const;
};

/// Whether `path` is a directory that a part's mark names one.
bool is_part(const char* path);
