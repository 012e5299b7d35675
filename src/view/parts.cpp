#include "view/parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include "base/descriptor.h"
#include "base/directory_entries.h"
#include "base/whole_io.h"
#include "view/key_tiles.h"
#include "view/page_directory.h"
#include "view/page_files.h"
#include "view/pictures.h"
#include "view/programs.h"
#include "view/tile_pyramid.h"
#include "view/zoomed_out.h"

namespace {

constexpr const char* FACTS = "part";
constexpr const char* STRIP = "strip";
constexpr int MOST_STEPS = 15;

// What a part says of itself, and what a merge holds parts to.
struct PartFacts {
    std::uint64_t band = 0;  // from 1
    std::uint64_t rows = 0;  // of every band but the last
    int steps = 0;           // the levels above the native one that it holds
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string vips;   // the version that made its tiles
    std::string tiles;  // the options it made them with
    std::string name;   // its picture's, for the page's title

    [[nodiscard]] std::string text() const {
        return "band " + std::to_string(band) + "\nrows " + std::to_string(rows) + "\nsteps " +
               std::to_string(steps) + "\nwidth " + std::to_string(width) + "\nheight " +
               std::to_string(height) + "\nvips " + vips + "\ntiles " + tiles + "\nname " + name +
               "\n";
    }

    static std::optional<PartFacts> read(const std::string& text) {
        std::map<std::string, std::string> fields;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t blank = line.find(' ');
            if (blank != std::string::npos) {  // the first of a field counts, the name last
                fields.emplace(line.substr(0, blank), line.substr(blank + 1));
            }
        }
        PartFacts facts;
        const auto number = [&](const char* field, std::uint64_t& value) {
            const std::string& digits = fields[field];
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            return error == std::errc{} && end == digits.data() + digits.size();
        };
        std::uint64_t steps = 0;
        if (!number("band", facts.band) || !number("rows", facts.rows) || !number("steps", steps) ||
            !number("width", facts.width) || !number("height", facts.height) || steps > 30) {
            return std::nullopt;
        }
        facts.steps = static_cast<int>(steps);
        facts.vips = fields["vips"];
        facts.tiles = fields["tiles"];
        facts.name = fields["name"];
        return facts;
    }
};

// The version of vips, as it tells it: tiles of another vips may differ.
Outcome<std::string> vips_version(const std::string& vips) {
    Outcome<std::string> printed = printed_by({vips, "--version"}, "cannot run vips");
    if (!printed) {
        return printed;
    }
    std::string version = printed->substr(0, printed->find('\n'));
    return version;
}

// The levels of a part, tiles/0 its top one and tiles/STEPS its native one,
// have rows of their band's own; they become the page's rows, which begin at
// the band's first row, halved at each step up.
Outcome<> number_rows_as_the_page(const PageDirectory& part, const PartFacts& facts) {
    std::uint64_t height = facts.height;
    const std::uint64_t first_row = (facts.band - 1) * facts.rows;
    for (int step = 0; step <= facts.steps; ++step, height = ZoomedOutLevels::halved(height)) {
        const std::uint64_t offset = first_row / (TILE_SIZE << step);
        const std::uint64_t rows = (height + TILE_SIZE - 1) / TILE_SIZE;
        const std::string level = "tiles/" + std::to_string(facts.steps - step);
        const Descriptor fd(openat(part.fd(), level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (std::uint64_t row = rows; offset > 0 && row-- > 0;) {
            if (fd.get() < 0 ||
                renameat2(fd.get(), std::to_string(row).c_str(), fd.get(),
                          std::to_string(row + offset).c_str(), RENAME_NOREPLACE) != 0) {
                return Refusal{"cannot number the part's tiles: " + level + "/" +
                               std::to_string(row) + ": " + std::strerror(errno)};
            }
        }
    }
    return {};
}

// A part given to a merge, open.
struct OpenPart {
    std::string path;
    Descriptor fd;
    PartFacts facts;
};

Outcome<OpenPart> open_part(const char* path) {
    OpenPart part{path, Descriptor(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)), {}};
    const auto refused = [&](const std::string& why) {
        return Refusal{"cannot merge " + quoted_name(path) + ": " + why};
    };
    struct stat mark = {};
    if (part.fd.get() < 0 || fstatat(part.fd.get(), PART.mark, &mark, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(mark.st_mode)) {
        return refused("it is no part made by tessera-view --part; pictures and parts do not mix");
    }
    const Descriptor facts_fd(openat(part.fd.get(), FACTS, O_RDONLY | O_CLOEXEC));
    std::string text;
    const bool read = facts_fd.get() >= 0 && read_all(facts_fd.get(), text);
    const std::optional<PartFacts> facts = read ? PartFacts::read(text) : std::nullopt;
    if (!facts) {
        return refused("its facts cannot be read");
    }
    part.facts = *facts;
    struct stat native = {};
    const std::string native_level = "tiles/" + std::to_string(facts->steps) + "/" +
                                     std::to_string((facts->band - 1) * facts->rows / TILE_SIZE);
    if (fstatat(part.fd.get(), native_level.c_str(), &native, 0) != 0) {
        return refused("it holds no tiles; a part is merged once, its tiles moved into the page");
    }
    return part;
}

// Why `parts`, given top to bottom, do not make one page, or nothing.
Outcome<> fit_together(const std::vector<OpenPart>& parts, const std::string& vips) {
    const PartFacts& first = parts.front().facts;
    for (std::size_t at = 0; at < parts.size(); ++at) {
        const PartFacts& facts = parts[at].facts;
        const auto refused = [&](const std::string& why) {
            return Refusal{"the parts do not fit together: " + quoted_name(parts[at].path) + " " +
                           why};
        };
        if (facts.band != at + 1) {
            return refused("is band " + std::to_string(facts.band) + ", where band " +
                           std::to_string(at + 1) + " comes; give every part, in order");
        }
        if (facts.width != first.width) {
            return refused("is " + std::to_string(facts.width) + " pixels wide, " +
                           quoted_name(parts.front().path) + " " + std::to_string(first.width));
        }
        if (facts.rows != first.rows) {
            return refused("is of a grid cut every " + std::to_string(facts.rows) + " rows, " +
                           quoted_name(parts.front().path) + " of one cut every " +
                           std::to_string(first.rows));
        }
        if (at + 1 < parts.size() && facts.height != facts.rows) {
            return refused("is " + std::to_string(facts.height) +
                           " rows high, but only the last "
                           "band may be shorter than " +
                           std::to_string(facts.rows));
        }
        if (facts.vips != vips || facts.tiles != tile_options_text()) {
            return refused("was tiled by another vips or with other options (" + facts.vips +
                           "; this is " + vips + ")");
        }
    }
    return {};
}

// "DOING WHAT/NAME: the system's reason".
Refusal failed(const char* doing, const std::string& what, const std::string& name) {
    std::string message = doing;
    message.append(" ").append(what).append("/").append(name).append(": ");
    return Refusal{message.append(std::strerror(errno))};
}

// Copies the tiles of a row, and its key scripts with `scripts`, as a move
// between file systems must.
Outcome<> copy_row(int from, int to, bool scripts, const std::string& what) {
    for (std::uint64_t column = 0;; ++column) {
        for (const char* suffix : {".png", ".js"}) {
            const std::string name = std::to_string(column) + suffix;
            const bool tile = std::string_view(suffix) == ".png";
            if (!tile && !scripts) {
                continue;
            }
            const Descriptor file(openat(from, name.c_str(), O_RDONLY | O_CLOEXEC));
            if (file.get() < 0 && tile) {
                return {};  // past the last column
            }
            std::string bytes;
            if (file.get() < 0 || !read_all(file.get(), bytes) ||
                !write_new_file(to, name.c_str(), bytes)) {
                return failed("cannot copy", what, name);
            }
        }
    }
}

// Moves the rows of tiles in `from` into `to`, or where the two lie on
// different file systems copies them; without `scripts`, the key scripts stay.
Outcome<> move_rows(int from, int to, bool scripts, const std::string& what) {
    std::vector<std::string> rows;  // all listed before any moves
    if (!for_each_entry(from, [&](const char* row) { rows.emplace_back(row); })) {
        return Refusal{"cannot read " + what + ": " + std::strerror(errno)};
    }
    for (const std::string& row : rows) {
        const Descriptor row_fd(openat(from, row.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (row_fd.get() < 0) {
            return failed("cannot read", what, row);
        }
        for (std::uint64_t column = 0; !scripts; ++column) {
            std::string script = std::to_string(column);
            if (unlinkat(row_fd.get(), script.append(".js").c_str(), 0) != 0) {
                break;
            }
        }
        if (renameat2(from, row.c_str(), to, row.c_str(), RENAME_NOREPLACE) == 0) {
            continue;
        }
        if (errno != EXDEV || mkdirat(to, row.c_str(), 0777) != 0) {
            return failed("cannot move", what, row);
        }
        const Descriptor copy(openat(to, row.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::string where = what;
        if (Outcome<> copied =
                copy_row(row_fd.get(), copy.get(), scripts, where.append("/").append(row));
            !copied) {
            return copied;
        }
    }
    return {};
}

}  // namespace

bool is_part(const char* path) {
    const Descriptor fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat mark = {};
    return fd.get() >= 0 && fstatat(fd.get(), PART.mark, &mark, AT_SYMLINK_NOFOLLOW) == 0;
}

Outcome<std::string> make_part(const ViewCommandLine& line, const std::string& vips,
                               const std::string& vipsheader) {
    Outcome<Pictures> band = open_pictures(line.pictures, vipsheader);
    if (!band) {
        return band.error();
    }
    PartFacts facts;
    facts.band = line.part_band;
    facts.rows = line.part_rows;
    // A pixel of the part's top level counts 4^steps cells at most, which
    // its strip holds in 32 bits.
    facts.steps = std::min(std::countr_zero(line.part_rows / TILE_SIZE), MOST_STEPS);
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
    Outcome<PageDirectory> part = PageDirectory::prepare(line.directory, PART);
    if (!part) {
        return part.error();
    }
    Descriptor strip(openat(part->fd(), STRIP, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (strip.get() < 0) {
        return Refusal{"cannot write the part's strip: " + std::string(std::strerror(errno))};
    }
    const PyramidShape shape{facts.steps, (facts.height + TILE_SIZE - 1) / TILE_SIZE,
                             (facts.width + TILE_SIZE - 1) / TILE_SIZE,
                             (facts.band - 1) * facts.rows / TILE_SIZE};
    if (Outcome<> made = make_tile_pyramid(*band, shape, *part, vips, strip.get()); !made) {
        return made.error();
    }
    if (!strip.close()) {
        return Refusal{"cannot write the part's strip: " + std::string(std::strerror(errno))};
    }
    if (Outcome<> numbered = number_rows_as_the_page(*part, facts); !numbered) {
        return numbered.error();
    }
    if (Outcome<> made = make_key_tiles(*part, shape); !made) {
        return made.error();
    }
    if (!write_new_file(part->fd(), FACTS, facts.text())) {
        return Refusal{"cannot write the part's facts: " + std::string(std::strerror(errno))};
    }
    if (Outcome<> committed = part->commit(); !committed) {
        return committed.error();
    }
    return std::string(line.directory);
}

Outcome<std::string> merge_parts(const ViewCommandLine& line, const std::string& vips,
                                 const std::string& leaflet,
                                 const std::vector<LegendEntry>& legend) {
    std::vector<OpenPart> parts;
    for (const char* path : line.pictures) {
        Outcome<OpenPart> part = open_part(path);
        if (!part) {
            return part.error();
        }
        parts.push_back(std::move(*part));
    }
    Outcome<std::string> version = vips_version(vips);
    if (!version) {
        return version.error();
    }
    if (Outcome<> fit = fit_together(parts, *version); !fit) {
        return fit.error();
    }
    const PartFacts& first = parts.front().facts;
    std::uint64_t height = 0;
    for (const OpenPart& part : parts) {
        height += part.facts.height;
    }
    const PyramidShape shape = PyramidShape::of(first.width, height);
    const int steps = first.steps;
    Outcome<PageDirectory> page = PageDirectory::prepare(line.directory);
    if (!page) {
        return page.error();
    }
    if (mkdirat(page->fd(), "tiles", 0777) != 0) {
        return Refusal{"cannot make the tiles: " + std::string(std::strerror(errno))};
    }
    // The levels above the parts' own, from their top levels' counted pixels.
    if (shape.zoom > steps) {
        std::vector<Descriptor> strips;
        std::vector<int> fds;
        for (const OpenPart& part : parts) {
            strips.emplace_back(openat(part.fd.get(), STRIP, O_RDONLY | O_CLOEXEC));
            if (strips.back().get() < 0) {
                return Refusal{"cannot read " + quoted_name(part.path) +
                               "'s strip: " + std::strerror(errno)};
            }
            fds.push_back(strips.back().get());
        }
        std::uint64_t width = first.width;
        std::uint64_t top_height = height;
        for (int step = 0; step < steps; ++step) {
            width = ZoomedOutLevels::halved(width);
            top_height = ZoomedOutLevels::halved(top_height);
        }
        if (Outcome<> made =
                make_levels_above(fds, width, top_height, shape.zoom - steps, *page, vips);
            !made) {
            return made.error();
        }
    }
    // The parts' levels, moved in: those the page has (a small picture has
    // fewer levels than its parts).
    for (int level = std::max(0, shape.zoom - steps); level <= shape.zoom; ++level) {
        const std::string page_level = "tiles/" + std::to_string(level);
        if (mkdirat(page->fd(), page_level.c_str(), 0777) != 0) {
            return Refusal{"cannot make " + page_level + ": " + std::strerror(errno)};
        }
        const Descriptor to(
            openat(page->fd(), page_level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const std::string part_level = "tiles/" + std::to_string(level - shape.zoom + steps);
        for (const OpenPart& part : parts) {
            const Descriptor from(
                openat(part.fd.get(), part_level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (from.get() < 0 || to.get() < 0) {
                return Refusal{"cannot read " + quoted_name(part.path) + "'s " + part_level + ": " +
                               std::strerror(errno)};
            }
            const bool scripts = level == shape.zoom && !legend.empty();
            if (Outcome<> moved = move_rows(from.get(), to.get(), scripts,
                                            quoted_name(part.path) + "'s " + part_level);
                !moved) {
                return moved.error();
            }
        }
    }
    // vips' blank tile, which a page of one picture keeps beside its levels.
    if (renameat2(parts.front().fd.get(), "tiles/blank.png", page->fd(), "tiles/blank.png",
                  RENAME_NOREPLACE) != 0 &&
        errno != ENOENT) {
        return Refusal{"cannot move the blank tile: " + std::string(std::strerror(errno))};
    }
    const PageFacts facts{page_title(first.name, parts.size()), first.width, height, shape.zoom};
    return finish_page(*page, leaflet, facts, legend, line.directory);
}
