#pragma once

#include <FreeImage.h>

#include <atomic>
#include <cstdint>

#include "base/expected.h"

/// Whether a picture of `input_path` could be saved to `output_path`, as far
/// as shows before one is drawn: its extension selects a format that FreeImage
/// writes at 24 bits, and the path may hold a new regular file that is not the
/// input (`check_output_path`).
Expected<void> check_output_can_be_saved(const char* output_path, const char* input_path);

/// Saves `bitmap` in the format that the extension of `output_path` selects,
/// with that format's default options. The file is replaced only by a whole
/// picture: on failure `output_path` is left exactly as it was, and the
/// failure is the system's reason, the library's (its format's name and its
/// own words, or none when it gave none), or why the file did not read back.
/// The bytes FreeImage hands over are added to `written` as they come, when given one.
Expected<void> save_image(FIBITMAP* bitmap, const char* output_path,
                          std::atomic<std::uint64_t>* written = nullptr);
