#include "render/picture.h"

#include "render/picture_size.h"

// Exported by FreeImage 3.17 and later, but declared only in its internal headers.
extern "C" DLL_API FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderForBits(
    BYTE* ext_bits, unsigned ext_pitch, FREE_IMAGE_TYPE type, int width, int height, int bpp,
    unsigned red_mask, unsigned green_mask, unsigned blue_mask);

namespace {

constexpr int BITS_PER_PIXEL = 24;

bool fits(std::uint32_t width, std::uint32_t height) {
    return width != 0 && height != 0 && why_size_overflows(width, height).empty();
}

}  // namespace

std::optional<Picture> Picture::allocate(std::uint32_t width, std::uint32_t height) {
    if (!fits(width, height)) {
        return std::nullopt;
    }
    // Every size is known to fit: the pitch an unsigned, the product a size_t.
    PixelMemory memory(static_cast<std::size_t>(pitch_of(width) * height));
    if (memory.data() == nullptr) {
        return std::nullopt;
    }
    return wrap(std::move(memory), width, height);
}

std::optional<Picture> Picture::wrap(PixelMemory memory, std::uint32_t width,
                                     std::uint32_t height) {
    if (!fits(width, height) || memory.bytes() < pitch_of(width) * height) {
        return std::nullopt;
    }
    Picture picture;
    picture.memory_ = std::move(memory);
    picture.bitmap_.reset(FreeImage_AllocateHeaderForBits(
        picture.memory_.data(), static_cast<unsigned>(pitch_of(width)), FIT_BITMAP,
        static_cast<int>(width), static_cast<int>(height), BITS_PER_PIXEL, 0, 0, 0));
    if (picture.bitmap_ == nullptr) {
        return std::nullopt;
    }
    return picture;
}
