#pragma once

#include <FreeImage.h>

#include <atomic>
#include <cstdint>

/// The line after every reason why no picture could be made or saved (not
/// after a refused command line, rule or unreadable input).
inline constexpr const char* COULD_NOT_SAVE = "Could not save image.\n";

/// Whether a picture could be saved to `output_path`, as far as shows before
/// one is drawn: its extension selects a format that FreeImage writes at 24
/// bits, and the path is neither a directory nor in a missing one. If not,
/// says why ("Cannot save to '<path>': <why>.") and COULD_NOT_SAVE on
/// standard error, and returns false.
bool can_save_image(const char* output_path);

/// Saves `bitmap` in the format that the extension of `output_path` selects,
/// with that format's default options. The file is replaced only by a whole
/// picture: on failure `output_path` is left exactly as it was. A failure of the
/// system, or the library's reason for refusing the picture, is described in
/// one line on standard error. Returns whether the picture was saved.
/// The bytes FreeImage hands over are added to `written` as they come, when given one.
bool save_image(FIBITMAP* bitmap, const char* output_path,
                std::atomic<std::uint64_t>* written = nullptr);
