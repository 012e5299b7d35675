#pragma once

#include "tessera-view/level_tiles.h"
#include "tessera-view/pictures.h"

/// What became of a picture's rows on their way to the tiles.
enum class Streamed : std::uint8_t { whole, tiles_stopped };

/// Reads the rows of `picture`, an 8-bit RGB PNG, into `native`; refused
/// where it is cut short or damaged, else whether the tiles took every row.
Outcome<Streamed> read_png_rows(const PictureFile& picture, LevelTiles& native);
