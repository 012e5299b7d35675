#include "render/picture.h"

#include <new>

#include "render/picture_size.h"

// Exported by FreeImage 3.17 and later, but declared only in its internal headers.
extern "C" DLL_API FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderForBits(
    BYTE* ext_bits, unsigned ext_pitch, FREE_IMAGE_TYPE type, int width, int height, int bpp,
    unsigned red_mask, unsigned green_mask, unsigned blue_mask);

namespace {

constexpr unsigned BITS_PER_PIXEL = 24;

// The library's own pitch: each scan line rounded up to whole 32-bit words.
std::size_t pitch_of(std::uint32_t width) {
    return (std::size_t{width} * BITS_PER_PIXEL / 8 + 3) & ~std::size_t{3};
}

}  // namespace

std::optional<Picture> Picture::allocate(std::uint32_t width, std::uint32_t height) {
    if (!fits_library_size(width, height) || !fits_physical_memory(width, height)) {
        return std::nullopt;
    }
    const std::size_t pitch = pitch_of(width);
    Picture picture;
    picture.bits_.reset(new (std::nothrow) BYTE[pitch * height]);
    if (picture.bits_ == nullptr) {
        return std::nullopt;
    }
    picture.bitmap_.reset(FreeImage_AllocateHeaderForBits(
        picture.bits_.get(), static_cast<unsigned>(pitch), FIT_BITMAP, static_cast<int>(width),
        static_cast<int>(height), BITS_PER_PIXEL, 0, 0, 0));
    if (picture.bitmap_ == nullptr) {
        return std::nullopt;
    }
    return picture;
}
