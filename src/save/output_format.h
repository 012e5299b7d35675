#pragma once

#include <cstdint>
#include <string>

/// Why the extension of `output_path` selects no format that FreeImage can
/// write a 24-bit picture in, ending with the extensions that would work;
/// empty when it selects one. The list comes from the library, as it stands.
std::string why_format_cannot_be_written(const char* output_path);

/// Why the format that `output_path` selects cannot store a picture of
/// `width` x `height` ("TARGA holds at most 65535 x 65535 pixels; this picture
/// is 70000 x 2"), with "at least" before a side that is only a lower bound;
/// empty when it can, as far as the format and FreeImage's writer set limits.
std::string why_format_cannot_hold(const char* output_path, std::uint64_t width,
                                   std::uint64_t height, bool at_least_height = false,
                                   bool at_least_width = false);

/// About how many bytes the file of a `width` x `height` picture takes in the
/// format `output_path` selects, where that does not depend on the pixels (an
/// uncompressed format); 0 where it does.
std::uint64_t uncompressed_file_bytes(const char* output_path, std::uint64_t width,
                                      std::uint64_t height);
