#pragma once

#include <cstddef>
#include <utility>

/// Pixel memory of the tool's own: anonymous pages given real memory only
/// where they are first written, so that nothing clears them in advance, and
/// grown without copying what they hold (the kernel moves the pages).
class PixelMemory {
  public:
    PixelMemory() = default;
    /// Empty (`data()` null) when `bytes` cannot be reserved.
    explicit PixelMemory(std::size_t bytes);
    ~PixelMemory();

    PixelMemory(PixelMemory&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    PixelMemory& operator=(PixelMemory&& other) noexcept;
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;

    [[nodiscard]] unsigned char* data() const { return data_; }
    [[nodiscard]] std::size_t bytes() const { return bytes_; }

    /// Grows to `bytes`, keeping what is written; the memory may move, so
    /// nobody may write it meanwhile. False, and nothing changed, if the
    /// address space cannot be had.
    bool grow(std::size_t bytes);

    /// Gives back the address space beyond the first `bytes`.
    void shrink(std::size_t bytes);

  private:
    unsigned char* data_ = nullptr;
    std::size_t bytes_ = 0;
};
