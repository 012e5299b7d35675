#pragma once

#include <cstdint>

#include "base/expected.h"

/// The bytes a 24-bit picture of this width takes a scan line, rounded up to
/// whole 32-bit words as FreeImage lays them out.
std::uint64_t pitch_of(std::uint64_t width);

/// Whether FreeImage can hold a 24-bit picture of `size` (both sides at least
/// 1); if not, the first size that it or the drawing computes from them and
/// that would not fit its type is the reason.
Expected<void> check_size(const PictureSize& size);
