#pragma once

#include <optional>
#include <string>

#include "tessera-view/refusal.h"
#include "tessera-view/view_command_line.h"

/// Makes the part of the one picture of `line`, a band, in its directory: its
/// tiles at the native level and the levels above that its rows fill, their
/// rows numbered as the page's, the native tiles' key scripts, its top
/// level's counted pixels and its facts. The part's path.
Outcome<std::string> make_part(const ViewCommandLine& line, const std::optional<std::string>& vips,
                               const std::optional<std::string>& vipsheader);
