#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

/// Cuts `line` at every comma and hands its cells to `visit`, left to right:
/// one more cell than the line has commas, nothing trimmed or unquoted. Commas
/// are found a block of bytes at a time: with one-byte cells a byte-wise search
/// would cost several times the reading of the file.
template <class Visit>
void split_csv_line(std::string_view line, Visit&& visit) {
    using namespace cell_cutting;
    const char* const end = line.data() + line.size();
    const char* cell = line.data();
    const char* block = line.data();
    for (; static_cast<std::size_t>(end - block) >= BLOCK_BYTES; block += BLOCK_BYTES) {
        for (std::uint64_t commas = matches_in_block(block, ','); commas != 0;
             commas &= commas - 1) {
            const char* const comma = block + (std::countr_zero(commas) >> BITS_PER_BYTE_SHIFT);
            visit(std::string_view(cell, static_cast<std::size_t>(comma - cell)));
            cell = comma + 1;
        }
    }
    for (; block != end; ++block) {
        if (*block == ',') {
            visit(std::string_view(cell, static_cast<std::size_t>(block - cell)));
            cell = block + 1;
        }
    }
    visit(std::string_view(cell, static_cast<std::size_t>(end - cell)));
}

/// One line of the input after the first, without its line end: an ordered
/// list of one or more cell texts, cut only when visited, so a row costs one view.
class CellRow {
  public:
    explicit CellRow(std::string_view line) : line_(line) {}

    [[nodiscard]] std::string_view line() const { return line_; }

    /// Hands every cell to `visit`, left to right.
    template <class Visit>
    void for_each_cell(Visit&& visit) const {
        split_csv_line(line_, std::forward<Visit>(visit));
    }

    /// The cells as a list, for callers that need them all at once.
    [[nodiscard]] std::vector<std::string_view> cells() const;

  private:
    std::string_view line_;
};

/// The input file: the first line gives `width` (its number of cells, at least
/// 1) and is otherwise dropped; every later line is one of `rows`. The rows view
/// the bytes held in `blocks`, so a grid is moved, never copied.
struct CellGrid {
    std::vector<CellRow> rows;
    std::uint32_t width = 1;
    std::uint32_t height = 0;
    std::vector<std::unique_ptr<char[]>> blocks;
};

/// Large enough that a read costs one system call per many lines, small enough
/// that the tail a block gives up to the next one is a negligible copy.
inline constexpr std::size_t READ_BLOCK_SIZE = std::size_t{16} << 20;

/// Reads `input` to its end. Lines end at a line feed, and a carriage return
/// right before it belongs to the line end. A final line end gives one more row
/// holding one empty cell, so `height` is the number of line feeds. A stream that
/// fails stops the reading and is left failed (`bad()`) for the caller to report.
CellGrid read_cell_grid(std::istream& input, std::size_t block_size = READ_BLOCK_SIZE);
