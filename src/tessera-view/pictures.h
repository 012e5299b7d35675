#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/descriptor.h"
#include "tessera-view/refusal.h"

/// A picture given on the command line, open, with its size as vips reads it.
/// Programs reach it by `path_for_programs()`, a path that holds no word of
/// the user's: vips reads options out of a file name, and a name could hold
/// some.
struct PictureFile {
    std::string name;
    Descriptor fd;
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    [[nodiscard]] std::string path_for_programs() const {
        return "/dev/fd/" + std::to_string(fd.get());
    }
    /// The same for vips to decode: a picture cut short fails, where vips
    /// would draw what is missing black and end well.
    [[nodiscard]] std::string path_for_decoding() const {
        return path_for_programs() + "[fail_on=truncated]";
    }
};

/// The pictures, top to bottom, and the one picture they make together.
struct Pictures {
    std::vector<PictureFile> bands;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

/// Opens each picture and reads its size with `vipsheader`; refused where one
/// cannot be read or the bands are not of one width.
Outcome<Pictures> open_pictures(const std::vector<const char*>& names,
                                const std::string& vipsheader);
