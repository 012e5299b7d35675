#include "render/picture.h"

#include <new>

#include "render/picture_size.h"

// Exported by FreeImage 3.17 and later, but declared only in its internal headers.
extern "C" DLL_API FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderForBits(
    BYTE* ext_bits, unsigned ext_pitch, FREE_IMAGE_TYPE type, int width, int height, int bpp,
    unsigned red_mask, unsigned green_mask, unsigned blue_mask);

namespace {

constexpr int BITS_PER_PIXEL = 24;

}  // namespace

std::optional<Picture> Picture::allocate(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || !why_size_overflows(width, height).empty()) {
        return std::nullopt;
    }
    // Every size is known to fit: the pitch an unsigned, the product a size_t.
    const auto pitch = static_cast<std::size_t>(pitch_of(width));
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
