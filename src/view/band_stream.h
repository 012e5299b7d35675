#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "view/pictures.h"

/// What takes the pixels of the bands as they come: false once its reader
/// stopped reading.
using PixelSink = std::function<bool(std::string_view pixels)>;

/// Hands `sink` the pixels of `pictures`, band after band, 3 bytes a pixel,
/// rows top to bottom, as `vips copy` decodes each, one band at a time, so
/// that only one band is open whatever their number, and bands of any heights
/// join. Refused where a band is no 8-bit RGB picture of the width, a vips
/// failed, or the sink's reader stopped reading (`reader_stopped`: then the
/// reader's own end says why).
struct StreamedBands {
    Outcome<> outcome;
    bool reader_stopped = false;
};
StreamedBands stream_bands(const Pictures& pictures, const PixelSink& sink,
                           const std::string& vips);

/// The header of a binary PPM picture of `width` x `height`, 8 bits a channel.
std::string ppm_header(std::uint64_t width, std::uint64_t height);
