#include "tessera-view/make_part.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/descriptor.h"
#include "base/whole_io.h"
#include "tessera-view/key_tiles.h"
#include "tessera-view/page_directory.h"
#include "tessera-view/page_files.h"
#include "tessera-view/part_format.h"
#include "tessera-view/pictures.h"
#include "tessera-view/tile_pyramid.h"

namespace {

// vips tiles a band as a picture of its own, its rows from 0; they become
// the page's rows, which begin at the band's first row, halved at each step
// up. Highest first, so that no row is renamed onto one not yet renamed.
Outcome<> number_rows_as_the_page(const PageDirectory& part, const PartFacts& facts) {
    for (const PartLevel& level : facts.levels()) {
        const Descriptor fd(
            openat(part.fd(), level.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (std::uint64_t row = level.rows; level.first_row > 0 && row-- > 0;) {
            if (fd.get() < 0 ||
                renameat2(fd.get(), std::to_string(row).c_str(), fd.get(),
                          std::to_string(row + level.first_row).c_str(), RENAME_NOREPLACE) != 0) {
                return Refusal{"cannot number the part's tiles: " + level.directory + "/" +
                               std::to_string(row) + ": " + std::strerror(errno)};
            }
        }
    }
    return {};
}

Refusal cannot_write(const char* what) {
    return Refusal{std::string("cannot write the part's ") + what + ": " + std::strerror(errno)};
}

}  // namespace

Outcome<std::string> make_part(const ViewCommandLine& line, const std::string& vips,
                               const std::string& vipsheader) {
    Outcome<Pictures> band = open_pictures(line.pictures, vipsheader);
    if (!band) {
        return band.error();
    }
    PartFacts facts;
    facts.band = line.part_band;
    facts.rows = line.part_rows;
    facts.steps = PartFacts::steps_of(line.part_rows);
    facts.width = band->width;
    facts.height = band->height;
    facts.tiles = tile_options_text();
    facts.name = page_title(band->bands.front().name, 1);
    if (facts.height > facts.rows) {
        return Refusal{quoted_name(line.pictures.front()) + " is " + std::to_string(facts.height) +
                       " rows high, more than a band of " + std::to_string(facts.rows)};
    }
    Outcome<std::string> version = vips_version(vips);
    if (!version) {
        return version.error();
    }
    facts.vips = *version;
    Outcome<PageDirectory> part =
        PageDirectory::prepare(line.directory, PART, line.pictures, line.program_name);
    if (!part) {
        return part.error();
    }
    Descriptor strip(openat(part->fd(), PART_STRIP, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (strip.get() < 0) {
        return cannot_write("strip");
    }
    const PyramidShape shape =
        PyramidShape::of_band(facts.steps, facts.width, facts.height, facts.first_row());
    Outcome<PyramidCounts> counts = make_tile_pyramid(*band, shape, *part, vips, true, strip.get());
    if (!counts) {
        return counts.error();
    }
    if (!strip.close()) {
        return cannot_write("strip");
    }
    if (Outcome<> numbered = number_rows_as_the_page(*part, facts); !numbered) {
        return numbered.error();
    }
    if (Outcome<> made = make_key_tiles(*part, shape); !made) {
        return made.error();
    }
    if (!write_new_file(part->fd(), PART_COUNT, counts_text(*counts))) {
        return cannot_write("count");
    }
    if (!write_new_file(part->fd(), PART_FACTS, facts.text())) {
        return cannot_write("facts");
    }
    if (Outcome<> committed = part->commit(); !committed) {
        return committed.error();
    }
    return std::string(line.directory);
}
