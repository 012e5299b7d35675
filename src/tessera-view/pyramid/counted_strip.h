#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/refusal.h"

/// A counted strip, which a part keeps of its top level for the merge to make
/// the levels above it from: this header, then each pixel as its color's 3
/// bytes and the count of cells it stands for, 4 bytes, least significant
/// first, rows top to bottom.
std::string counted_header(std::uint64_t width, std::uint64_t height);
inline constexpr std::size_t COUNTED_PIXEL_BYTES = 7;

/// A pixel of a strip, written and read back.
void append_counted_pixel(std::string& out, std::uint32_t color, std::uint32_t count);
inline std::uint32_t counted_pixel_color(const unsigned char* pixel) {
    return static_cast<std::uint32_t>(pixel[0] << 16 | pixel[1] << 8 | pixel[2]);
}
inline std::uint32_t counted_pixel_count(const unsigned char* pixel) {
    return std::uint32_t{pixel[3]} | std::uint32_t{pixel[4]} << 8 | std::uint32_t{pixel[5]} << 16 |
           std::uint32_t{pixel[6]} << 24;
}

/// Reads the header of the strip open as `strip` up to its first pixel;
/// refused unless it is a strip `width` pixels wide (of any height).
Outcome<> read_counted_header(int strip, std::uint64_t width);
