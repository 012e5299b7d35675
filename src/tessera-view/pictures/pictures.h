#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/descriptor.h"
#include "base/refusal.h"

/// How a picture's rows are read: tessera's own PNG and PPM here, as most
/// pictures given are; any other, and a PNG of another kind (gray, 16 bits,
/// a palette, interlaced), by `vips copy`.
enum class Decoding : std::uint8_t { png, ppm, vips };

/// A picture given on the command line, open, with its size as vips reads it.
/// Programs reach it by `path_for_programs()`, a path that holds no word of
/// the user's: vips reads options out of a file name, and a name could hold
/// some.
struct PictureFile {
    std::string name;
    Descriptor fd;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    Decoding decoding = Decoding::vips;
    std::uint64_t pixels_at = 0;  // of a PPM: where its first row starts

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

/// Opens each picture and reads its size (from its header, else with
/// `vipsheader`); refused where one cannot be read or the bands are not of one
/// width.
Outcome<Pictures> open_pictures(const std::vector<const char*>& names,
                                const std::optional<std::string>& vipsheader);

/// Whether a picture of these needs vips to be read: what is read here needs
/// none. A file that cannot be opened needs none: opening it says why.
bool needs_vips(const std::vector<const char*>& names);

/// The refusal of a run whose pictures need vips where none is installed:
/// a picture that changed from PNG or PPM to another since it was looked at.
Refusal vips_not_installed();
