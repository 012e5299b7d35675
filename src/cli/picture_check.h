#pragma once

#include <cstdint>

#include "base/expected.h"
#include "picture/picture_size.h"
#include "save/output_format.h"

/// Whether `available` bytes hold a picture of `size`, which `check_size`
/// passed, and its save as `saving` counts it; if not: "it needs 24.0 GB;
/// 20.1 GB are available", or "saving it as WebP needs 379.0 MB; …" where the
/// format's writer takes memory of its own.
Expected<void> check_memory(const PictureSize& size, std::uint64_t available,
                            const SaveMemory& saving = {});

/// Whether a picture of `input_path`'s grid, of `size` (a side read only in
/// part the least it can be), can be made and saved in `format` with
/// `available` bytes: it has rows, FreeImage's types hold it, the format
/// stores it and the memory holds it and its save.
Expected<void> check_picture(const char* input_path, const OutputFormat& format, PictureSize size,
                             std::uint64_t available);
