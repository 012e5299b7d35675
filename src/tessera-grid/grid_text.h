#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.h"

/// tessera's grid as it is written: the width line (the width's commas), then
/// each row on a line of its own, with no line end after the last, so that no
/// row of default pixels follows. Written in large pieces to a descriptor; the
/// first write that fails is remembered and ends the writing.
class GridText {
  public:
    static constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 20;

    explicit GridText(int fd);

    GridText(const GridText&) = delete;
    GridText& operator=(const GridText&) = delete;

    /// The width line; once, before the first row.
    void start(std::uint64_t width);

    /// Starts the next row: its line end, as the line before it needs one.
    void next_row() { push_back('\n'); }

    /// As a std::string takes text, so that rows are written alike into either.
    void push_back(char byte) { *room(1) = byte, ++size_; }
    void append(std::string_view text);

    /// Writes out what is gathered: nothing, or the system's reason for the
    /// first write that failed.
    Expected<void> finish();

  private:
    // Room for `bytes` more, which `advance` then moves past.
    char* room(std::size_t bytes) {
        if (BUFFER_SIZE - size_ < bytes) {
            drain();
        }
        return buffer_.get() + size_;
    }
    void advance(const char* to) { size_ = static_cast<std::size_t>(to - buffer_.get()); }
    void drain();

    int fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t size_ = 0;
    int error_ = 0;
};
