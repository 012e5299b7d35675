#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tessera-view/pyramid/tile_pyramid.h"

/// Beside each tile of the native level, ROW/COLUMN.js, a script that hands
/// the page that tile's PNG: a page opened from the file system may not read
/// the pixels of its own images, but it may read those of an image it was
/// handed as data. Made on every processor.
Outcome<> make_key_tiles(int page, const PyramidShape& shape);

/// The key script of the tile `png` at `row`, `column` of the native level.
std::string key_script(std::uint64_t row, std::uint64_t column, std::string_view png);

/// Whether `script` is of the form of the key script at `row`, `column`,
/// whatever PNG it holds.
bool is_key_script_form(std::string_view script, std::uint64_t row, std::uint64_t column);
