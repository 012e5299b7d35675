#pragma once

#include <string>
#include <vector>

#include "base/refusal.h"

/// What an animation is made of: PNG frames of one size, in the order given,
/// each shown for 1/`rate` of a second, over and over.
struct AnimationAsked {
    std::vector<const char*> frames;
    const char* file = nullptr;
    unsigned rate = 10;
};

/// Writes the frames to `file` as an animated PNG, exact frame by frame: in a
/// palette where all of them hold at most 256 colors (a map's), else as RGB;
/// each frame after the first only where it differs from the one before. The
/// frames are read twice, on every processor, a few at a time; the file is
/// put in place only when whole, and never over a frame. Refused where a
/// frame cannot be read or is of another size than the first, naming it.
Outcome<> make_animation(const AnimationAsked& asked);
