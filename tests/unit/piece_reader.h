#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "grid/grid_stream.h"

/// Gives `bytes`, which must outlive it, as a pipe would: `piece` bytes or
/// fewer a read, then the end.
inline GridStream::Read piece_reader(const std::string& bytes, std::size_t piece) {
    auto at = std::make_shared<std::size_t>(0);
    return [&bytes, piece, at](char* buffer, std::size_t size) {
        const std::size_t n = std::min({size, piece, bytes.size() - *at});
        std::copy_n(bytes.data() + *at, n, buffer);
        *at += n;
        return static_cast<ssize_t>(n);
    };
}
