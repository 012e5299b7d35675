#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

/// The binary PPM pictures that tessera draws as bands and `vips copy` writes
/// for tessera-view through a pipe: a header, then 3 bytes a pixel, rows top
/// to bottom.

/// The fields of a binary PPM header ("P6", width, height, maxval, comments
/// between them), and where its pixels start; `complete` false while the
/// text read may hold only part of it.
struct PpmHeader {
    bool complete = false;
    bool valid = true;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t maxval = 0;
    std::size_t pixels_at = 0;
};
PpmHeader read_ppm_header(std::string_view text);
