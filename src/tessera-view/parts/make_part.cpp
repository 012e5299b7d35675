#include "tessera-view/parts/make_part.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/descriptor.h"
#include "base/whole_io.h"
#include "tessera-view/page/page_directory.h"
#include "tessera-view/page/page_files.h"
#include "tessera-view/parts/part_format.h"
#include "tessera-view/pictures/pictures.h"
#include "tessera-view/pyramid/key_tiles.h"
#include "tessera-view/pyramid/tile_png.h"
#include "tessera-view/pyramid/tile_pyramid.h"

namespace {

Refusal cannot_write(const char* what) {
    return Refusal{std::string("cannot write the part's ") + what + ": " + std::strerror(errno)};
}

}  // namespace

Outcome<std::string> make_part(const PartAsked& asked, const std::optional<std::string>& vips,
                               const std::optional<std::string>& vipsheader) {
    Outcome<Pictures> band = open_pictures(asked.pictures, vipsheader);
    if (!band) {
        return band.error();
    }
    PartFacts facts;
    facts.band = asked.band;
    facts.rows = asked.rows;
    facts.steps = PartFacts::steps_of(asked.rows);
    facts.width = band->width;
    facts.height = band->height;
    facts.tiles = tile_options_text();
    facts.name = page_title(band->bands.front().name, 1);
    if (facts.height > facts.rows) {
        return Refusal{quoted_name(asked.pictures.front()) + " is " + std::to_string(facts.height) +
                       " rows high, more than a band of " + std::to_string(facts.rows)};
    }
    facts.encoder = tile_encoder_version();
    Outcome<PageDirectory> part =
        PageDirectory::prepare(asked.directory, PART, asked.pictures, asked.program);
    if (!part) {
        return part.error();
    }
    Descriptor strip(openat(part->fd(), PART_STRIP, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (strip.get() < 0) {
        return cannot_write("strip");
    }
    const PyramidShape shape =
        PyramidShape::of_band(facts.steps, facts.width, facts.height, facts.first_row());
    Outcome<PyramidCounts> counts =
        make_tile_pyramid(*band, {shape, true, strip.get()}, part->fd(), vips);
    if (!counts) {
        return counts.error();
    }
    if (!strip.close()) {
        return cannot_write("strip");
    }
    if (Outcome<> made = make_key_tiles(part->fd(), shape); !made) {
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
    return std::string(asked.directory);
}
