#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "tessera-view/page/legend.h"
#include "tessera-view/pictures/pictures.h"

/// Makes in the directory `directory` the tiles of `pictures` and, given
/// `rules`, the native tiles' key scripts and the legend with where each of
/// its keys' cells are, in at most `most_runs` runs of places: what a page of
/// one picture, and each frame of a page of frames, holds.
Outcome<Legend> make_picture_tiles(const Pictures& pictures,
                                   const std::optional<std::vector<LegendEntry>>& rules,
                                   int directory, const std::optional<std::string>& vips,
                                   std::size_t most_runs = MOST_PLACE_RUNS);
