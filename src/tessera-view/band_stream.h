#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tessera-view/pictures.h"

/// What takes the pixels of the bands as they come: false once its reader
/// stopped reading.
using PixelSink = std::function<bool(std::string_view pixels)>;

/// Hands `sink` the pixels of `pictures`, band after band, 3 bytes a pixel,
/// rows top to bottom, as `vips copy` decodes each, one band at a time, so
/// that only one band is open whatever their number, and bands of any heights
/// join. Refused where a band is no 8-bit RGB picture of the width or a vips
/// failed; else whether the sink took every pixel or its reader stopped
/// reading, which the reader's own end then says why.
enum class Streamed : std::uint8_t { whole, reader_stopped };
Outcome<Streamed> stream_bands(const Pictures& pictures, const PixelSink& sink,
                               const std::string& vips);
