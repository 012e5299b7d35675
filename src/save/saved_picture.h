#pragma once

#include <FreeImage.h>

#include <string>

/// Why the file just written through `io` and `handle` does not read back, by
/// FreeImage's own readers, as a `format` picture of `width` x `height`:
/// "FreeImage wrote a 4464 x 2 TARGA for a 70000 x 2 picture". Empty when it
/// does. Only the header is read where the format's reader can stop there;
/// otherwise only the format is compared, as a whole decode would cost as
/// much as the save.
std::string why_saved_picture_differs(FreeImageIO& io, fi_handle handle, FREE_IMAGE_FORMAT format,
                                      unsigned width, unsigned height);
