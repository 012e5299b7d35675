#pragma once

#include <FreeImage.h>

/// Saves `bitmap` in the format that the extension of `output_path` selects,
/// with that format's default options. The file is replaced only by a whole
/// picture: on failure `output_path` is left exactly as it was. A failure of the
/// system (not of the format) is described in one line on standard error.
/// Returns whether the picture was saved.
bool save_image(FIBITMAP* bitmap, const char* output_path);
