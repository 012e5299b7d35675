#pragma once

#include <FreeImage.h>

#include <memory>

/// A FreeImage bitmap that is unloaded, once, when it goes.
struct UnloadBitmap {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using OwnedBitmap = std::unique_ptr<FIBITMAP, UnloadBitmap>;
