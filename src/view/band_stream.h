#pragma once

#include <string>

#include "view/pictures.h"

/// Writes `pictures`, band after band, to `to` as one PPM picture: one header
/// for the whole, then each band's rows as `vips copy` decodes it, one band at
/// a time, so that only one band is open whatever their number, and bands of
/// any heights join. Refused where a band is no 8-bit RGB picture of the
/// width, a vips failed, or the reader stopped reading (`reader_stopped`:
/// then the reader's own end says why).
struct StreamedBands {
    Outcome<> outcome;
    bool reader_stopped = false;
};
StreamedBands stream_bands(const Pictures& pictures, int to, const std::string& vips);
