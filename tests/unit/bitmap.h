#pragma once

#include <FreeImage.h>

#include <cstring>
#include <memory>

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

/// A 24-bit bitmap full of a byte no drawing writes to padding, so that a
/// byte left unwritten shows.
inline Bitmap scribbled_bitmap(unsigned width, unsigned height) {
    Bitmap bitmap(
        FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 24, 0, 0, 0));
    std::memset(FreeImage_GetBits(bitmap.get()), 0xA5,
                std::size_t{FreeImage_GetPitch(bitmap.get())} * height);
    return bitmap;
}
