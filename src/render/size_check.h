#pragma once

#include <cstdint>

#include "base/expected.h"
#include "picture/picture_size.h"

/// Whether FreeImage can hold a 24-bit picture of `size` (both sides at least
/// 1); if not, the first size that it or the drawing computes from them and
/// that would not fit its type is the reason.
Expected<void> check_size(const PictureSize& size);
