#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "tessera-view/page/legend.h"

/// Makes the page `directory` of the parts at `paths`, top to
/// bottom: the parts' tiles taken in as they are, the levels above theirs
/// made from their strips. It takes nothing from them: each part stays as it
/// was, whatever ends the run. Refused, with nothing written, where one is
/// not whole or they do not fit together. With `rules`, the page has their
/// legend, of the cells the parts counted.
Outcome<std::string> merge_parts(const std::vector<const char*>& paths, const char* directory,
                                 const char* program, const std::string& leaflet,
                                 std::optional<std::vector<LegendEntry>> rules);
