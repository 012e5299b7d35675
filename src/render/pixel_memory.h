#pragma once

#include <cstddef>
#include <utility>

#include "base/expected.h"

/// Pixel memory of the tool's own: anonymous pages given real memory only
/// where they are first written, so that nothing clears them in advance, and
/// grown without copying what they hold (the kernel moves the pages).
class PixelMemory {
  public:
    PixelMemory() = default;
    /// `bytes` of address space, or `Failure::out_of_memory` where they
    /// cannot be had; the caller says for what picture.
    static Expected<PixelMemory> reserve(std::size_t bytes);
    ~PixelMemory();

    PixelMemory(PixelMemory&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    PixelMemory& operator=(PixelMemory&& other) noexcept;
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;

    [[nodiscard]] unsigned char* data() const { return data_; }
    [[nodiscard]] std::size_t bytes() const { return bytes_; }

    /// Grows to `bytes`, keeping what is written; the memory may move, so
    /// nobody may write it meanwhile. Where the address space cannot be had,
    /// `Failure::out_of_memory`, and nothing changed.
    Expected<void> grow(std::size_t bytes);

    /// Gives back the address space beyond the first `bytes`.
    void shrink(std::size_t bytes);

  private:
    PixelMemory(unsigned char* data, std::size_t bytes) : data_(data), bytes_(bytes) {}

    unsigned char* data_ = nullptr;
    std::size_t bytes_ = 0;
};
