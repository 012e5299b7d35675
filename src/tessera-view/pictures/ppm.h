#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// The binary PPM pictures that vips and tessera-view hand each other through
/// pipes: a header, then 3 bytes a pixel, rows top to bottom.

/// The header of a binary PPM picture of `width` x `height`, 8 bits a channel.
std::string ppm_header(std::uint64_t width, std::uint64_t height);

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
