#include "render/size_check.h"
#include "picture/picture_size.h"

#include <climits>
#include <limits>
#include <string>

namespace {

constexpr std::uint64_t BITS_PER_PIXEL = 24;
constexpr std::uint64_t UNSIGNED_MAX = std::numeric_limits<unsigned>::max();

}  // namespace

Expected<void> check_size(const PictureSize& size) {
    const std::uint64_t width = size.width;
    const std::uint64_t height = size.height;
    // FreeImage takes the sides as ints.
    if (width > INT_MAX) {
        return picture_failure(size,
                               "a picture is at most " + std::to_string(INT_MAX) + " pixels wide");
    }
    if (height > INT_MAX) {
        return picture_failure(size,
                               "a picture is at most " + std::to_string(INT_MAX) + " pixels high");
    }
    // FreeImage_GetLine computes a scan line's bytes as (width * 24 + 7) / 8 in
    // an unsigned, which its writers use; the pitch is an unsigned as well.
    constexpr std::uint64_t WIDEST = (UNSIGNED_MAX - 7) / BITS_PER_PIXEL;
    if (width > WIDEST || pitch_of(width) > UNSIGNED_MAX) {
        return picture_failure(
            size, "FreeImage counts a scan line's bits in 32 bits, which hold at most " +
                      std::to_string(WIDEST) + " pixels");
    }
    if (pitch_of(width) > std::numeric_limits<std::size_t>::max() / height) {
        return picture_failure(size, "its bytes cannot be counted in this machine's sizes");
    }
    return {};
}
