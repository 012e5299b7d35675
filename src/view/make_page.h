#pragma once

#include <string>

#include "view/refusal.h"
#include "view/view_command_line.h"

/// The whole run: the programs and Leaflet found, the rules read, the
/// directory judged, the tiles made, the page written and put in place.
/// Hands up the path of the page's index.html.
Outcome<std::string> make_page(const ViewCommandLine& line);
