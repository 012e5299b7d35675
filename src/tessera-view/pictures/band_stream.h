#pragma once

#include <optional>
#include <string>

#include "tessera-view/pictures/pictures.h"
#include "tessera-view/pictures/row_space.h"

/// Reads the rows of `pictures` into `native`, band after band, top to
/// bottom, one band open at a time whatever their number, so that bands of
/// any heights join: a PNG or PPM here, any other through `vips copy` (which
/// `vips` names). Refused where a band cannot be read whole as an 8-bit RGB
/// picture of the width; else whether the tiles took every row, which stop
/// only on a failure of their own or a signal, which then say why.
Outcome<Streamed> stream_bands(const Pictures& pictures, RowSpace& native,
                               const std::optional<std::string>& vips);
