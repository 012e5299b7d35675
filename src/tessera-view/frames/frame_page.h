#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "tessera-view/page/legend.h"

/// What a page of frames is made of: pictures of one size, a simulation's
/// steps, shown one at a time in the order given.
struct FramesAsked {
    std::vector<const char*> frames;
    const char* directory = nullptr;
    const char* program = nullptr;
    std::string leaflet;
    std::optional<std::vector<LegendEntry>> rules;
};

/// Makes the page of the frames: each frame's pyramid, legend and places in
/// frames/N (from 1), a tile whose bytes another frame's holds stored once, and a
/// page that steps through them. A frame of another size than the first is
/// refused, named, before anything is made. Gives the page's index.html.
Outcome<std::string> page_of_frames(const FramesAsked& asked,
                                    const std::optional<std::string>& vips,
                                    const std::optional<std::string>& vipsheader);
