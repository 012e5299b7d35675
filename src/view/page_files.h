#pragma once

#include <string>
#include <vector>

#include "view/legend.h"
#include "view/page_directory.h"
#include "view/pictures.h"

/// Where Leaflet is: Debian's, unless TESSERA_VIEW_LEAFLET names another.
std::string leaflet_directory();

/// Whether `directory` holds the Leaflet files the page uses.
bool has_leaflet(const std::string& directory);

/// Writes the page itself into `page`: index.html, its script and style, a
/// copy of Leaflet from `leaflet`, and picture.js, which tells the script the
/// picture's size and legend.
Outcome<> write_page_files(const PageDirectory& page, const std::string& leaflet,
                           const Pictures& pictures, const std::vector<LegendEntry>& legend,
                           int zoom);
