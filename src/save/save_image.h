#pragma once

#include <FreeImage.h>

#include <sys/stat.h>

#include <optional>

#include "base/expected.h"
#include "picture/progress.h"
#include "save/resolved_output.h"

/// Saves `bitmap` in `output`'s format, with that format's default options,
/// into the directory its lookup holds. The file is replaced only by a whole
/// picture: on failure the output is left exactly as it was, and the
/// failure is the system's reason, the library's (its format's name and its
/// own words, or none when it gave none), or why the file did not read back.
/// Given a `progress`, the save is its phase, and the bytes FreeImage hands
/// over are counted there as they come.
/// `input_read` is the input file as the run opened it, which the name must not
/// have become by the rename, under whatever name.
Expected<void> save_image(FIBITMAP* bitmap, const ResolvedOutput& output,
                          const std::optional<struct stat>& input_read = {},
                          Progress* progress = nullptr);
