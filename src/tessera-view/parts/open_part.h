#pragma once

#include <sys/stat.h>

#include <string>

#include "base/descriptor.h"
#include "tessera-view/parts/part_format.h"
#include "tessera-view/pyramid/color_counts.h"

/// A part given to a merge, open, and held whole: every file its facts promise
/// is there, a regular file of the part's owner's, and what it should be.
struct OpenPart {
    std::string path;  // as given
    Descriptor fd;
    struct stat status = {};  // the part's directory's
    PartFacts facts;
    Descriptor strip;  // at its first byte
    PyramidCounts counts;
};

/// Opens the part at `path`, one of `parts` given, and reads its facts;
/// refused where it is no part or they are out of range.
Outcome<OpenPart> open_part(const char* path, std::size_t parts);

/// Checks `part` whole before anything is made of it, opens its strip and
/// reads its count;
/// refused with the part, the file and the reason.
Outcome<> check_whole(OpenPart& part, std::size_t parts);
