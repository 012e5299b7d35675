#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// The side of a tile's PNG, whatever of the level it holds.
inline constexpr std::uint32_t TILE_SIDE = 256;

/// A tile as the page keeps it, the PNG that vips' tiler writes for the same
/// pixels: 8-bit RGB (gray for the blank tile), no filter, zlib level 6, and
/// a resolution of 1000 pixels a meter. Rows are `TILE_SIDE` pixels of 3
/// bytes each (1 for gray), `TILE_SIDE` of them. Gives the PNG in `png`, else
/// false with why in `why` (the library's words).
bool encode_tile(const unsigned char* const* rows, bool gray, std::string& png, std::string& why);

/// The pixels of `png`, a tile of a level as `encode_tile` wrote it: its
/// `TILE_SIDE` rows of 3 bytes a pixel, one after another, in `pixels`;
/// else false with why in `why`.
bool decode_tile(std::string_view png, std::string& pixels, std::string& why);

/// What makes the tiles, as parts record it: tiles of another library or
/// version may differ byte for byte.
std::string tile_encoder_version();
