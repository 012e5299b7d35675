#pragma once

#include <cstdint>
#include <string>

#include "base/refusal.h"
#include "base/shown_text.h"

/// The refusal of `frame`, `width` x `height`, where the first frame, named
/// `first`, is `first_width` x `first_height`: the frames of a page or of
/// an animation are of one size.
inline Refusal other_size(const std::string& frame, std::uint64_t width, std::uint64_t height,
                          const std::string& first, std::uint64_t first_width,
                          std::uint64_t first_height) {
    return Refusal{"the frames are of one size: " + quoted_name(frame) + " is " +
                   std::to_string(width) + " x " + std::to_string(height) + ", " +
                   quoted_name(first) + " " + std::to_string(first_width) + " x " +
                   std::to_string(first_height)};
}
