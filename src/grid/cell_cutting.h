#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/// Finding a byte a block of bytes at a time: with one-byte cells a byte-wise
/// search would cost several times the reading of the file.
namespace cell_cutting {

#if defined(__SSE2__) && !defined(TESSERA_PORTABLE_CUTTING)

// Sixty-four bytes at a time: bit i is set when byte i is `wanted`.
inline constexpr std::size_t BLOCK_BYTES = 64;
inline constexpr int BITS_PER_BYTE_SHIFT = 0;

inline std::uint64_t matches_in_block(const char* bytes, char wanted) {
    const __m128i wanted_bytes = _mm_set1_epi8(wanted);
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i chunk =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + std::ptrdiff_t{16} * part));
        const auto bits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted_bytes)));
        mask |= std::uint64_t{bits} << (16 * part);
    }
    return mask;
}

#else

// Eight bytes at a time in a plain integer: bit 8i+7 is set when byte i is `wanted`.
inline constexpr std::size_t BLOCK_BYTES = 8;
inline constexpr int BITS_PER_BYTE_SHIFT = 3;

inline std::uint64_t matches_in_block(const char* bytes, char wanted) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    constexpr std::uint64_t LOW_SEVEN = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t x = word ^ (0x0101010101010101ULL * static_cast<unsigned char>(wanted));
    return ~(((x & LOW_SEVEN) + LOW_SEVEN) | x | LOW_SEVEN);
}

#endif

/// The line that ends at `line_feed`: a carriage return right before it is part of the line end.
inline std::string_view line_before(const char* start, const char* line_feed) {
    const char* end = line_feed;
    if (end != start && end[-1] == '\r') {
        --end;
    }
    return {start, static_cast<std::size_t>(end - start)};
}

/// How many bytes of `text` are `wanted`, a block at a time.
inline std::size_t count_bytes(std::string_view text, char wanted) {
    const char* block = text.data();
    const char* const end = block + text.size();
    std::size_t count = 0;
    for (; static_cast<std::size_t>(end - block) >= BLOCK_BYTES; block += BLOCK_BYTES) {
        count += static_cast<std::size_t>(std::popcount(matches_in_block(block, wanted)));
    }
    return count + static_cast<std::size_t>(std::count(block, end, wanted));
}

}  // namespace cell_cutting
