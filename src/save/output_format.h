#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <string>

#include "base/expected.h"
#include "picture/picture_size.h"

/// What sets a format's writer apart (its limits, its memory, its file's
/// size), one row a format.
struct FormatFacts;

/// The format an output name selects, found once from its extension, with
/// its facts.
struct OutputFormat {
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    bool large_document = false;         // .psb: FreeImage's PSD writer, with PSB's larger sides
    const FormatFacts* facts = nullptr;  // none where the format has none of its own
};

/// The format that the extension of `output_path` selects, where FreeImage can
/// write a 24-bit picture in it; if not, the reason ends with the extensions
/// that would work, as the library lists them.
Expected<OutputFormat> find_output_format(const char* output_path);

/// Whether `output` can store a picture of `size`, as far as the format and
/// FreeImage's writer set limits; if not: "TARGA holds at most 65535 x 65535
/// pixels; this picture is 70000 x 2".
Expected<void> check_format_holds(const OutputFormat& output, const PictureSize& size);

/// The memory the writer of `output` takes beside
/// the picture while it saves one: bytes a pixel, the most measured (a noise
/// picture, the worst case), and 0 where it takes a few megabytes whatever the
/// size, which the run's reserve holds. With FreeImage's name of the format.
struct SaveMemory {
    double bytes_per_pixel = 0;
    const char* format = "";
};
SaveMemory save_memory(const OutputFormat& output);

/// About how many bytes the file of a `width` x `height` picture takes in the
/// format `output`, where that does not depend on the pixels (an uncompressed
/// format); 0 where it does.
std::uint64_t uncompressed_file_bytes(const OutputFormat& output, std::uint64_t width,
                                      std::uint64_t height);
