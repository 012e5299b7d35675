#pragma once

#include <string>
#include <vector>

#include "view/legend.h"
#include "view/refusal.h"
#include "view/view_command_line.h"

/// A page of a grid too large for one machine, made where its bands are drawn:
/// each band's part holds the tiles of its rows at the native level and the
/// `steps` levels above it (its rows begin at a multiple of 256 x 2^steps, so
/// its tiles are the page's own), its key scripts, and its top level's pixels
/// with their counts; the merge moves the parts' tiles into the page and makes
/// the levels above theirs from those pixels.

/// Whether `path` is a directory that a part's mark names one.
bool is_part(const char* path);

/// Makes the part of the one picture of `line` in its directory; its path.
Outcome<std::string> make_part(const ViewCommandLine& line, const std::string& vips,
                               const std::string& vipsheader);

/// Makes the page `line.directory` of the parts `line.pictures`, top to
/// bottom; refused, with nothing written, where they do not fit together.
Outcome<std::string> merge_parts(const ViewCommandLine& line, const std::string& vips,
                                 const std::string& leaflet,
                                 const std::vector<LegendEntry>& legend);
