#pragma once

#include "tessera-view/pictures/pictures.h"
#include "tessera-view/pictures/row_space.h"

/// Reads the rows of `picture`, an 8-bit RGB PNG, into `native`; refused
/// where it is cut short or damaged, else whether the tiles took every row.
Outcome<Streamed> read_png_rows(const PictureFile& picture, RowSpace& native);
