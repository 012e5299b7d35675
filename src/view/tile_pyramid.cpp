#include "view/tile_pyramid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "view/band_stream.h"
#include "view/programs.h"

int native_zoom(std::uint64_t width, std::uint64_t height) {
    int zoom = 0;
    while (width > TILE_SIZE || height > TILE_SIZE) {
        width = (width + 1) / 2;
        height = (height + 1) / 2;
        ++zoom;
    }
    return zoom;
}

namespace {

// Google's layout, ZOOM/ROW/COLUMN, which Leaflet reads as it is. "nearest"
// keeps every pixel of every level a color of the picture, where "mean"
// blends classes into colors no rule has; "mode" would cost a count per
// pixel and pick a color of the picture just as well.
const std::string TILE_OPTIONS[][2] = {
    {"layout", "google"},
    {"tile-size", std::to_string(TILE_SIZE)},
    {"overlap", "0"},
    {"depth", "onetile"},
    {"region-shrink", "nearest"},
    {"suffix", ".png"},
    {"skip-blanks", "-1"},
    {"container", "fs"},
};

// Where vips should have put the last tile of the native level.
bool has_tiles(const PageDirectory& page, const PyramidShape& shape) {
    const std::string last = "tiles/" + std::to_string(shape.zoom) + "/" +
                             std::to_string(shape.rows - 1) + "/" +
                             std::to_string(shape.columns - 1) + ".png";
    const std::string beyond = "tiles/" + std::to_string(shape.zoom + 1);
    struct stat file = {};
    return fstatat(page.fd(), last.c_str(), &file, 0) == 0 &&
           fstatat(page.fd(), beyond.c_str(), &file, 0) != 0;
}

// Whether the file system of `directory` has room for one more tile.
bool room_for_a_tile(int directory) {
    struct statvfs room = {};
    if (fstatvfs(directory, &room) != 0) {
        return true;  // not known: not said
    }
    const bool out_of_files = room.f_files > 0 && room.f_favail == 0;
    return !out_of_files && room.f_bavail * room.f_frsize >= 4 * TILE_SIZE * TILE_SIZE;
}

// A tiling that failed, or whose tiles are not all there, on a file system
// with no room for one more tile failed for that: said as the system says it.
// vips 8.14's dzsave ends well then and says nothing; 8.16 tells its own
// write errors and ends with status 1.
Outcome<> told_as_full(Outcome<> made, const PageDirectory& page, const std::string& what) {
    if (!made && ending_signal() == 0 && !room_for_a_tile(page.fd())) {
        return Refusal{what + ": " + std::strerror(ENOSPC)};
    }
    return made;
}

}  // namespace

Outcome<> make_tile_pyramid(const Pictures& pictures, const PyramidShape& shape,
                            const PageDirectory& page, const std::string& vips) {
    const std::string what = "vips could not make the tiles";
    const bool banded = pictures.bands.size() > 1;
    Command dzsave = {vips, "dzsave", banded ? "stdin" : pictures.bands.front().path_for_programs(),
                      page.path_for_programs() + "/tiles"};
    for (const auto& [option, value] : TILE_OPTIONS) {
        dzsave.push_back("--" + option);
        dzsave.push_back(value);
    }
    if (!banded) {
        if (Outcome<> made = run_program(dzsave, what); !made) {
            return told_as_full(made, page, what);
        }
    } else {
        // The bands reach vips as one picture through a pipe, one band at a time.
        Outcome<RunningProgram> tiler =
            RunningProgram::start(dzsave, {Streams::PIPE, Streams::OURS, Streams::OURS});
        if (!tiler) {
            return Refusal{what + ": " + tiler.error().message};
        }
        const StreamedBands streamed = stream_bands(pictures, tiler->input(), vips);
        if (!streamed.outcome && !streamed.reader_stopped) {
            return streamed.outcome;  // the tiler, cut short, fails for that reason alone
        }
        if (Outcome<> made = tiler->finish(what); !made) {
            return told_as_full(made, page, what);
        }
        if (!streamed.outcome) {
            return streamed.outcome;
        }
    }
    if (!has_tiles(page, shape)) {
        return told_as_full(Refusal{"vips made tiles of another shape than the page reads"}, page,
                            what);
    }
    return {};
}
