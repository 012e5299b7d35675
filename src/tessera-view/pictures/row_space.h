#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

/// Where a picture's rows are read into, top to bottom, 3 bytes a pixel: the
/// space for the next bytes, and word of how many were written there. Empty
/// space, or false, once the taker stopped (a failure of its own, or a
/// signal), which then says why.
class RowSpace {
  public:
    virtual ~RowSpace() = default;
    RowSpace() = default;
    RowSpace(const RowSpace&) = delete;
    RowSpace& operator=(const RowSpace&) = delete;

    /// At least one row's bytes, unless the taker stopped or has every row.
    virtual std::span<unsigned char> space() = 0;
    /// `bytes` of `space()` written.
    virtual bool filled(std::size_t bytes) = 0;
};

/// What became of a picture's rows on their way to a `RowSpace`.
enum class Streamed : std::uint8_t { whole, tiles_stopped };
