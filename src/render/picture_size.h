#pragma once

#include <climits>
#include <cstdint>

/// FreeImage takes a picture's size as `int`s: a count above INT_MAX must be
/// refused, never wrapped into a negative or smaller size.
constexpr bool fits_library_size(std::uint32_t width, std::uint32_t height) {
    return width >= 1 && height >= 1 && width <= INT_MAX && height <= INT_MAX;
}
