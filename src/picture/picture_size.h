#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/failure.h"

/// A picture's width and height, of which a side read only in part is at
/// least so many: what the size checks judge and a failure names.
struct PictureSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool at_least_width = false;
    bool at_least_height = false;

    /// "70000 x 2", "1 x at least 65536".
    [[nodiscard]] std::string text() const;
};

/// The bytes a 24-bit picture of this width takes a scan line, rounded up to
/// whole 32-bit words, as FreeImage lays them out in memory and BMP in a file.
inline std::uint64_t pitch_of(std::uint64_t width) {
    return (width * 3 + 3) & ~std::uint64_t{3};
}

/// No picture of `size` can be made, for `reason`.
inline Failure picture_failure(const PictureSize& size, std::string reason) {
    return Failure::picture(size.text(), std::move(reason));
}
