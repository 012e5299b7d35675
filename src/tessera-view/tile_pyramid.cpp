#include "tessera-view/tile_pyramid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <optional>
#include <utility>
#include <vector>

#include "base/whole_io.h"
#include "tessera-view/band_stream.h"
#include "tessera-view/counted_strip.h"
#include "tessera-view/ppm.h"
#include "tessera-view/programs.h"
#include "tessera-view/zoomed_out.h"

namespace {

// Google's layout, ZOOM/ROW/COLUMN, which Leaflet reads as it is, one level a
// vips: the native level from the picture, and each level above it from the
// pixels ZoomedOutLevels makes, since vips' own shrinks ("nearest" takes one
// pixel of four, "mode" the mode of each channel apart, a color no cell has)
// do not make a level look like its picture.
const std::string TILE_OPTIONS[][2] = {
    {"layout", "google"}, {"tile-size", std::to_string(TILE_SIZE)},
    {"overlap", "0"},     {"depth", "one"},
    {"suffix", ".png"},   {"skip-blanks", "-1"},
    {"container", "fs"},
};

// The threads of each tiler of a level above the native one: those levels
// together have a third of the native level's pixels, and a tiler's threads
// each hold a strip of its level across (at 40000² the levels' tilers took
// 560 MB on 15 threads each, and half as long as the native level's).
constexpr const char* ABOVE_CONCURRENCY = "--vips-concurrency=2";

Command dzsave(const std::string& vips, const std::string& from, const std::string& to,
               const char* concurrency = nullptr) {
    Command command = {vips, "dzsave", from, to};
    if (concurrency != nullptr) {
        command.emplace_back(concurrency);
    }
    for (const auto& [option, value] : TILE_OPTIONS) {
        command.push_back("--" + option);
        command.push_back(value);
    }
    return command;
}

// Where vips tiles level `zoom` of a picture whose native level is `native`:
// the native one in tiles, the others each in a directory of its own, every
// one as its level 0, until `put_levels_in_place` names them.
std::string tiled_into(int zoom, int native) {
    return zoom == native ? TILES : "level-" + std::to_string(zoom);
}

// Each level's tiles under tiles/ZOOM, and no more of what vips wrote beside
// them (a blank tile of each, and each picture's metadata, which the page
// never reads).
Outcome<> put_levels_in_place(const PageDirectory& page, int native, bool with_native = true) {
    const int fd = page.fd();
    const auto cannot = [](const std::string& what) {
        return Refusal{"cannot put the tiles in place: " + what + ": " + std::strerror(errno)};
    };
    const auto move = [fd](const std::string& from, const std::string& to) {
        return renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0;
    };
    if (with_native && native > 0 && !move(level_directory(0), level_directory(native))) {
        return cannot(level_directory(0));
    }
    if (with_native && unlinkat(fd, in_tiles(VIPS_PROPERTIES).c_str(), 0) != 0 && errno != ENOENT) {
        return cannot(in_tiles(VIPS_PROPERTIES));
    }
    for (int zoom = 0; zoom < native; ++zoom) {
        const std::string from = tiled_into(zoom, native);
        if (!move(from + "/0", level_directory(zoom))) {
            return cannot(from + "/0");
        }
        for (const char* left : {BLANK, VIPS_PROPERTIES}) {
            const std::string path = from + "/" + left;
            if (unlinkat(fd, path.c_str(), 0) != 0 && errno != ENOENT) {
                return cannot(path);
            }
        }
        if (unlinkat(fd, from.c_str(), AT_REMOVEDIR) != 0) {
            return cannot(from);
        }
    }
    return {};
}

// Where vips should have put the last tile of the native level.
bool has_tiles(const PageDirectory& page, const PyramidShape& shape) {
    const std::string last = level_directory(shape.zoom) + "/" + std::to_string(shape.rows - 1) +
                             "/" + std::to_string(shape.columns - 1) + ".png";
    const std::string beyond = level_directory(shape.zoom + 1);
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

// A tiler for each level above `native`, the nearest first, each reading the
// PPM of its level from a pipe whose end `inputs` gets.
Outcome<> start_levels_above(int native, const std::string& tiles, const std::string& vips,
                             std::vector<RunningProgram>& above, std::vector<int>& inputs) {
    for (int zoom = native - 1; zoom >= 0; --zoom) {
        Outcome<RunningProgram> level = RunningProgram::start(
            dzsave(vips, "stdin", tiles + tiled_into(zoom, native), ABOVE_CONCURRENCY),
            {Streams::PIPE, Streams::OURS, Streams::OURS});
        if (!level) {
            return Refusal{"vips could not make the tiles: " + level.error().message};
        }
        inputs.push_back(level->input());
        above.push_back(std::move(*level));
    }
    return {};
}

}  // namespace

std::string tile_options_text() {
    std::string text;
    for (const auto& [option, value] : TILE_OPTIONS) {
        text.append(text.empty() ? "--" : " --").append(option).append(" ").append(value);
    }
    return text;
}

Outcome<PyramidCounts> make_tile_pyramid(const Pictures& pictures, const PyramidShape& shape,
                                         const PageDirectory& page, const std::string& vips,
                                         bool count, int counted) {
    const std::string what = "vips could not make the tiles";
    const std::string tiles = page.path_for_programs() + "/";
    const bool banded = pictures.bands.size() > 1;
    // The native level: vips reads one picture itself, and the bands through a pipe.
    const std::string native_from = banded ? "stdin" : pictures.bands.front().path_for_decoding();
    Outcome<RunningProgram> native = RunningProgram::start(
        dzsave(vips, native_from, tiles + tiled_into(shape.zoom, shape.zoom)),
        {banded ? Streams::PIPE : Streams::OURS, Streams::OURS, Streams::OURS});
    if (!native) {
        return Refusal{what + ": " + native.error().message};
    }
    if (banded && !write_all(native->input(), ppm_header(pictures.width, pictures.height))) {
        const Outcome<> ended = told_as_full(native->finish(what), page, what);
        return ended ? Refusal{what + ": vips stopped reading the picture"} : ended.error();
    }
    // The levels above it, from the pixels as they stream by, level 1 first;
    // and the pixels counted, where asked, on the way.
    std::vector<RunningProgram> above;
    std::vector<int> inputs;
    if (Outcome<> started = start_levels_above(shape.zoom, tiles, vips, above, inputs); !started) {
        return started.error();
    }
    ZoomedOutLevels levels(pictures.width, pictures.height, inputs, counted, count);
    if (banded || !above.empty() || counted >= 0 || count) {
        const PixelSink sink = [&](std::string_view pixels) {
            return (!banded || write_all(native->input(), pixels)) && levels.put(pixels);
        };
        const Outcome<Streamed> streamed = stream_bands(pictures, sink, vips);
        if (!streamed) {
            return streamed.error();  // the tilers, cut short, fail for that reason alone
        }
        // A reader that stopped is told by its own end, else so; the strip's
        // own write, which fails first on a full disk, in its own words.
        std::optional<Refusal> stopped;
        const bool finished = *streamed != Streamed::reader_stopped && levels.finish();
        if (const int failure = levels.counted_failure(); failure != 0) {
            stopped =
                Refusal{"cannot write the part's strip: " + std::string(std::strerror(failure))};
        } else if (*streamed == Streamed::reader_stopped) {
            stopped = Refusal{"vips stopped reading the bands"};
        } else if (!finished) {
            stopped = Refusal{"vips stopped reading the levels"};
        }
        const bool own_failure = levels.counted_failure() != 0;
        for (RunningProgram& level : above) {
            if (Outcome<> made = level.finish(what); !made && !own_failure) {
                return told_as_full(made, page, what).error();
            }
        }
        if (Outcome<> made = native->finish(what); !made && !own_failure) {
            return told_as_full(made, page, what).error();
        }
        if (stopped) {
            return *stopped;
        }
    } else if (Outcome<> made = native->finish(what); !made) {
        return told_as_full(made, page, what).error();  // one picture of one tile: vips alone
    }
    if (Outcome<> placed = put_levels_in_place(page, shape.zoom); !placed) {
        return placed.error();
    }
    if (!has_tiles(page, shape)) {
        return told_as_full(Refusal{"vips made tiles of another shape than the page reads"}, page,
                            what)
            .error();
    }
    return levels.counts();
}

Outcome<PyramidCounts> make_levels_above(const std::vector<int>& strips, std::uint64_t width,
                                         std::uint64_t height, int levels,
                                         const PageDirectory& page, const std::string& vips,
                                         bool count) {
    const std::string what = "vips could not make the tiles";
    const std::string tiles = page.path_for_programs() + "/";
    std::vector<RunningProgram> above;
    std::vector<int> inputs;
    if (Outcome<> started = start_levels_above(levels, tiles, vips, above, inputs); !started) {
        return started.error();
    }
    ZoomedOutLevels zoomed_out(width, height, inputs, -1, count);
    bool writing = true;
    std::string piece(std::size_t{1} << 20, '\0');
    for (const int strip : strips) {
        if (Outcome<> read = read_counted_header(strip, width); !read) {
            return read.error();
        }
        for (ssize_t got = 0; writing && (got = read(strip, piece.data(), piece.size())) > 0;) {
            writing = zoomed_out.put_counted(
                std::string_view(piece.data(), static_cast<std::size_t>(got)));
        }
    }
    writing = writing && zoomed_out.finish();
    for (RunningProgram& level : above) {
        if (Outcome<> made = level.finish(what); !made) {
            return told_as_full(made, page, what).error();
        }
    }
    if (!writing) {
        return Refusal{"vips stopped reading the levels"};
    }
    if (Outcome<> placed = put_levels_in_place(page, levels, false); !placed) {
        return placed.error();
    }
    PyramidCounts counts = zoomed_out.counts();
    counts.pop_back();  // the strips' level, which the parts counted
    return counts;
}
