#include "render/picture.h"

#include <cerrno>
#include <cstring>

#include "picture/picture_size.h"
#include "render/size_check.h"

// Exported by FreeImage 3.17 and later, but declared only in its internal headers.
extern "C" DLL_API FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderForBits(
    BYTE* ext_bits, unsigned ext_pitch, FREE_IMAGE_TYPE type, int width, int height, int bpp,
    unsigned red_mask, unsigned green_mask, unsigned blue_mask);

namespace {

constexpr int BITS_PER_PIXEL = 24;

Expected<void> check_sides(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) {
        return picture_failure({width, height}, std::strerror(EINVAL));
    }
    return check_size({width, height});
}

Failure no_memory(std::uint32_t width, std::uint32_t height) {
    return picture_failure({width, height}, std::strerror(ENOMEM));
}

}  // namespace

Expected<Picture> Picture::allocate(std::uint32_t width, std::uint32_t height) {
    if (Expected<void> fits = check_sides(width, height); !fits) {
        return fits.error();
    }
    // Every size is known to fit: the pitch an unsigned, the product a size_t.
    Expected<PixelMemory> memory =
        PixelMemory::reserve(static_cast<std::size_t>(pitch_of(width) * height));
    if (!memory) {
        return no_memory(width, height);  // the picture's size, which the memory does not know
    }
    return wrap(std::move(*memory), width, height);
}

Expected<Picture> Picture::wrap(PixelMemory memory, std::uint32_t width, std::uint32_t height) {
    if (Expected<void> fits = check_sides(width, height); !fits) {
        return fits.error();
    }
    if (memory.bytes() < pitch_of(width) * height) {
        return picture_failure({width, height}, std::strerror(EINVAL));
    }
    Picture picture;
    picture.memory_ = std::move(memory);
    picture.bitmap_.reset(FreeImage_AllocateHeaderForBits(
        picture.memory_.data(), static_cast<unsigned>(pitch_of(width)), FIT_BITMAP,
        static_cast<int>(width), static_cast<int>(height), BITS_PER_PIXEL, 0, 0, 0));
    if (picture.bitmap_ == nullptr) {
        return no_memory(width, height);
    }
    return picture;
}
