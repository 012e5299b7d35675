#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <memory>

#include "base/expected.h"
#include "picture/owned_bitmap.h"
#include "render/pixel_memory.h"

/// A 24-bit FreeImage bitmap, with the library's pitch and masks, over pixel
/// memory the tool allocates. Nothing clears that memory in advance: drawing
/// writes every byte of every scan line, padding included, exactly once, so
/// each page is first touched by the thread that draws it.
class Picture {
  public:
    /// Fails when a size computed from `width` and `height` overflows its
    /// type (see `check_size`), or the memory cannot be had, or the library
    /// will not wrap it. Whether the memory is there is the caller's to ask first.
    static Expected<Picture> allocate(std::uint32_t width, std::uint32_t height);

    /// The bitmap over `memory`, which holds at least `height` scan lines of
    /// `width` pixels at the library's pitch; fails if the library will not wrap it.
    static Expected<Picture> wrap(PixelMemory memory, std::uint32_t width, std::uint32_t height);

    [[nodiscard]] FIBITMAP* bitmap() const { return bitmap_.get(); }
    [[nodiscard]] std::uint32_t width() const { return FreeImage_GetWidth(bitmap()); }
    [[nodiscard]] std::uint32_t height() const { return FreeImage_GetHeight(bitmap()); }

  private:
    Picture() = default;

    PixelMemory memory_;  // outlives the header that refers to it
    OwnedBitmap bitmap_;
};
