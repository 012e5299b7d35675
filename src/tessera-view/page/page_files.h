#pragma once

#include <string>
#include <vector>

#include "tessera-view/page/legend.h"
#include "tessera-view/page/page_directory.h"
#include "tessera-view/pictures/pictures.h"

/// What the page says of its picture: a title, its size and its native zoom.
struct PageFacts {
    std::string title;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int zoom = 0;
};

/// The title of a page of `bands` pictures, the first named `first`: its
/// name, and how many bands more there are.
std::string page_title(const std::string& first, std::size_t bands);

/// Where Leaflet is: Debian's, unless TESSERA_VIEW_LEAFLET names another.
std::string leaflet_directory();

/// Whether `directory` holds the Leaflet files the page uses.
bool has_leaflet(const std::string& directory);

/// Writes the page itself into `page`: index.html, its script and style, a
/// copy of Leaflet from `leaflet`, and picture.js, which tells the script the
/// picture's size and legend (none where `legend` has no rules).
Outcome<> write_page_files(const PageDirectory& page, const std::string& leaflet,
                           const PageFacts& facts, const Legend& legend);

/// One frame of a page of frames: its name, the directory in the page that
/// holds its tiles, and its legend.
struct FrameLegend {
    std::string name;
    std::string path;
    Legend legend;
};

/// The files of a page of `frames` written, pictures of one size that the
/// page steps through (picture.js names them, each frame's legend in
/// PATH/legend.js), and the page given its name `directory`: the path of its
/// index.html.
Outcome<std::string> finish_frames_page(PageDirectory& page, const std::string& leaflet,
                                        const PageFacts& facts,
                                        const std::vector<FrameLegend>& frames,
                                        const std::string& directory);

/// The page's files written, and the page given its name `directory`: the
/// path of its index.html.
Outcome<std::string> finish_page(PageDirectory& page, const std::string& leaflet,
                                 const PageFacts& facts, const Legend& legend,
                                 const std::string& directory);
