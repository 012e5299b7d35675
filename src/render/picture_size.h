#pragma once

#include <climits>
#include <cstdint>

/// FreeImage takes a picture's size as `int`s: a count above INT_MAX must be
/// refused, never wrapped into a negative or smaller size.
constexpr bool fits_library_size(std::uint32_t width, std::uint32_t height) {
    return width >= 1 && height >= 1 && width <= INT_MAX && height <= INT_MAX;
}

/// Whether a 24-bit picture of this size could be held in the machine's
/// physical memory at all. FreeImage clears every byte it allocates, so where
/// the kernel overcommits, a picture larger than memory would not fail at
/// allocation but end the run by exhausting memory.
bool fits_physical_memory(std::uint32_t width, std::uint32_t height);
