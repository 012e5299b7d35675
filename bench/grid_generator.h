#pragma once

#include <cstdint>
#include <ostream>
#include <string>

/// Which keys the cells of a generated grid hold.
enum class KeyKind : std::uint8_t {
    characters,  // one of ten one-byte keys, 0-9
    words,       // one of ten words of 5-8 bytes: forest, water, urban, ...
};

/// A deterministic land-use-like grid: smooth patches of categories with some
/// speckle, the way classified maps look. The first line is the width line.
std::string generate_grid(std::uint32_t width, std::uint32_t height, KeyKind kind,
                          bool final_line_end);

/// The same grid written to `out` a row at a time, for grids larger than memory.
void write_grid(std::ostream& out, std::uint32_t width, std::uint32_t height, KeyKind kind,
                bool final_line_end);

/// The rule text that gives every category of `kind` its own color.
std::string rules_for(KeyKind kind);
