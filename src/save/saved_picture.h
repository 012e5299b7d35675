#pragma once

#include <FreeImage.h>

#include "base/expected.h"

/// Whether the file just written through `io` and `handle` reads back, by
/// FreeImage's own readers, as a `format` picture of `width` x `height`; if
/// not: "FreeImage wrote a 4464 x 2 TARGA for a 70000 x 2 picture". Only the header is read where
/// the format's reader can stop there; otherwise only the format is compared, as a whole decode
/// would cost as much as the save.
Expected<void> check_saved_picture(FreeImageIO& io, fi_handle handle, FREE_IMAGE_FORMAT format,
                                   unsigned width, unsigned height);
