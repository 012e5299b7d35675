#include "view/tile_pyramid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr const char* TILE_OPTIONS[][2] = {
    {"layout", "google"},         {"tile-size", "256"}, {"overlap", "0"},      {"depth", "onetile"},
    {"region-shrink", "nearest"}, {"suffix", ".png"},   {"skip-blanks", "-1"}, {"container", "fs"},
};

// Where vips should have put the last tile of the native level.
bool has_tiles(const PageDirectory& page, const Pictures& pictures, int zoom) {
    const std::string last = "tiles/" + std::to_string(zoom) + "/" +
                             std::to_string((pictures.height - 1) / TILE_SIZE) + "/" +
                             std::to_string((pictures.width - 1) / TILE_SIZE) + ".png";
    const std::string beyond = "tiles/" + std::to_string(zoom + 1);
    struct stat file = {};
    return fstatat(page.fd(), last.c_str(), &file, 0) == 0 &&
           fstatat(page.fd(), beyond.c_str(), &file, 0) != 0;
}

}  // namespace

Outcome<> make_tile_pyramid(const Pictures& pictures, const PageDirectory& page,
                            const std::string& vips) {
    const std::string tiles = page.path_for_programs() + "/tiles";
    std::vector<Command> commands;
    if (pictures.bands.size() == 1) {
        Command dzsave = {vips, "dzsave", pictures.bands.front().path_for_programs(), tiles};
        for (const auto& [option, value] : TILE_OPTIONS) {
            dzsave.emplace_back(std::string("--") + option);
            dzsave.emplace_back(value);
        }
        commands.push_back(std::move(dzsave));
    } else {
        // One column of bands, each as wide as the rest, streamed as PPM, which
        // the next vips reads as it comes; a last band shorter than the others
        // is padded there, and the crop cuts the padding off again.
        std::string bands;
        for (const PictureFile& band : pictures.bands) {
            if (!bands.empty()) {
                bands += ' ';
            }
            bands += band.path_for_programs();
        }
        std::string options;
        for (const auto& [option, value] : TILE_OPTIONS) {
            if (!options.empty()) {
                options += ',';
            }
            options.append(option).append("=").append(value);
        }
        commands.push_back({vips, "arrayjoin", bands, ".ppm", "--across", "1"});
        commands.push_back({vips, "crop", "stdin", tiles + ".dz[" + options + "]", "0", "0",
                            std::to_string(pictures.width), std::to_string(pictures.height)});
    }
    if (Outcome<> made = run_pipeline(commands, "vips could not make the tiles"); !made) {
        return made;
    }
    if (!has_tiles(page, pictures, native_zoom(pictures.width, pictures.height))) {
        return Refusal{"vips made tiles of another shape than the page reads"};
    }
    return {};
}
