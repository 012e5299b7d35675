#pragma once

#include <string>

#include "base/refusal.h"
#include "tessera-view/view_command_line.h"

/// The whole run, in the mode its command line asks for: the programs and
/// Leaflet found, the rules read, then the page of the pictures (the
/// directory judged, the tiles made, the page written and put in place),
/// the part of a band, or the merge of parts. Hands up the path of the
/// page's index.html, or of the part.
Outcome<std::string> run_view(const ViewCommandLine& line);
