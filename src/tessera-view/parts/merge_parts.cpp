#include "tessera-view/parts/merge_parts.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/descriptor.h"
#include "base/directory_entries.h"
#include "base/parallel.h"
#include "tessera-view/page/page_directory.h"
#include "tessera-view/page/page_files.h"
#include "tessera-view/parts/open_part.h"
#include "tessera-view/parts/part_format.h"
#include "tessera-view/parts/taken_in.h"
#include "tessera-view/pyramid/tile_png.h"
#include "tessera-view/pyramid/tile_pyramid.h"
#include "tessera-view/pyramid/zoomed_out.h"

namespace {

// A merge holds each part open from its checks to its last file, two
// descriptors a part: as many as the system lets it have.
void allow_most_open_files() {
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Why `parts`, given top to bottom, do not make one page, or nothing.
Outcome<> fit_together(const std::vector<OpenPart>& parts, const std::string& encoder) {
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
        if (facts.encoder != encoder || facts.tiles != tile_options_text()) {
            return refused("was tiled by another encoder or with other options (" + facts.encoder +
                           "; this is " + encoder + ")");
        }
    }
    return {};
}

// The page's levels that the parts hold, each made of theirs.
class PartsTakenIn {
  public:
    PartsTakenIn(const std::vector<OpenPart>& parts, const PageDirectory& page, bool scripts)
        : parts_(parts), page_(page), taken_(page), scripts_(scripts) {}

    // Level `zoom` of the page, level `step` above the parts' native one.
    [[nodiscard]] Outcome<> level(int zoom, int step) const {
        const std::string directory = level_directory(zoom);
        if (mkdirat(page_.fd(), directory.c_str(), 0777) != 0) {
            return Refusal{"cannot make " + directory + ": " + std::strerror(errno)};
        }
        const Descriptor to(
            openat(page_.fd(), directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (to.get() < 0) {
            return Refusal{"cannot make " + directory + ": " + std::strerror(errno)};
        }
        // Each part's rows are the page's rows of its own: the parts at once.
        return first_failure_in_order<Outcome<>>(parts_.size(), [&](std::size_t at) -> Outcome<> {
            const OpenPart& part = parts_[at];
            const PartLevel from = part.facts.levels()[static_cast<std::size_t>(step)];
            for (std::uint64_t row = from.first_row; row < from.first_row + from.rows; ++row) {
                if (Outcome<> taken = this->row(part, from, row, to.get()); !taken) {
                    return taken;
                }
            }
            return {};
        });
    }

    // The blank tile, which a page of one picture keeps beside its levels.
    [[nodiscard]] Outcome<> blank_tile() const {
        const OpenPart& first = parts_.front();
        struct stat blank = {};
        if (fstatat(first.fd.get(), in_tiles(BLANK).c_str(), &blank, AT_SYMLINK_NOFOLLOW) != 0) {
            return {};
        }
        const Descriptor from(open_directory(first.fd.get(), TILES));
        const Descriptor to(open_directory(page_.fd(), TILES));
        if (from.get() < 0 || to.get() < 0) {
            return cannot_take(first, in_tiles(BLANK), Refusal{std::strerror(errno)});
        }
        if (Outcome<> taken = taken_.take(from.get(), to.get(), BLANK, first.status.st_uid);
            !taken) {
            return cannot_take(first, in_tiles(BLANK), taken.error());
        }
        return {};
    }

  private:
    static Refusal cannot_take(const OpenPart& part, const std::string& what, const Refusal& why) {
        return Refusal{"cannot take " + quoted_name(part.path) + "'s " + what +
                       " into the page: " + why.message};
    }

    [[nodiscard]] Outcome<> row(const OpenPart& part, const PartLevel& level, std::uint64_t row,
                                int to_level) const {
        if (Outcome<> going = not_stopped("the page"); !going) {
            return going;
        }
        const std::string name = std::to_string(row);
        const std::string path = level.directory + "/" + name;
        const Descriptor from(open_directory(part.fd.get(), path.c_str()));
        if (from.get() < 0) {
            return cannot_take(part, path, Refusal{std::strerror(errno)});
        }
        if (mkdirat(to_level, name.c_str(), 0777) != 0) {
            return Refusal{"cannot make the page's row " + path + ": " + std::strerror(errno)};
        }
        const Descriptor to(open_directory(to_level, name.c_str()));
        if (to.get() < 0) {
            return Refusal{"cannot make the page's row " + path + ": " + std::strerror(errno)};
        }
        for (std::uint64_t column = 0; column < level.columns; ++column) {
            const std::string name = std::to_string(column);
            if (Outcome<> taken = file(part, from.get(), to.get(), path, name + ".png"); !taken) {
                return taken;
            }
            if (!level.native || !scripts_) {
                continue;
            }
            if (Outcome<> taken = file(part, from.get(), to.get(), path, name + ".js"); !taken) {
                return taken;
            }
        }
        return {};
    }

    // `name` of the part's row `path`, open as `from`, into the page's row `to`.
    [[nodiscard]] Outcome<> file(const OpenPart& part, int from, int to, const std::string& path,
                                 const std::string& name) const {
        if (Outcome<> taken = taken_.take(from, to, name, part.status.st_uid); !taken) {
            std::string where = path;
            return cannot_take(part, where.append("/").append(name), taken.error());
        }
        return {};
    }

    const std::vector<OpenPart>& parts_;
    const PageDirectory& page_;
    TakenIn taken_;
    bool scripts_;
};

// The page's counts, level 0 first: those of the levels the merge made, then
// the parts' own, summed, of the levels the page has.
PyramidCounts page_counts(PyramidCounts made, const std::vector<OpenPart>& parts, int zoom) {
    const int steps = parts.front().facts.steps;
    made.resize(static_cast<std::size_t>(zoom) + 1);
    for (const OpenPart& part : parts) {
        for (int step = 0; step <= std::min(steps, zoom); ++step) {
            made[static_cast<std::size_t>(zoom - step)].add(
                part.counts[static_cast<std::size_t>(steps - step)]);
        }
    }
    return made;
}

}  // namespace

Outcome<std::string> merge_parts(const std::vector<const char*>& paths, const char* directory,
                                 const char* program, const std::string& leaflet,
                                 std::optional<std::vector<LegendEntry>> rules) {
    allow_most_open_files();
    std::vector<OpenPart> parts;
    for (const char* path : paths) {
        Outcome<OpenPart> part = open_part(path, paths.size());
        if (!part) {
            return part.error();
        }
        parts.push_back(std::move(*part));
    }
    if (const auto whole = first_failure_in_order<Outcome<>>(
            parts.size(), [&](std::size_t at) { return check_whole(parts[at], parts.size()); });
        !whole) {
        return whole.error();
    }
    if (Outcome<> fit = fit_together(parts, tile_encoder_version()); !fit) {
        return fit.error();
    }
    const PartFacts& first = parts.front().facts;
    const std::uint64_t height = parts.back().facts.first_row() + parts.back().facts.height;
    const PyramidShape shape = PyramidShape::of(first.width, height);
    const int steps = first.steps;
    Outcome<PageDirectory> page = PageDirectory::prepare(directory, PAGE, paths, program);
    if (!page) {
        return page.error();
    }
    if (mkdirat(page->fd(), TILES, 0777) != 0) {
        return Refusal{"cannot make the tiles: " + std::string(std::strerror(errno))};
    }
    // The levels above the parts' own, from their top levels' counted pixels.
    PyramidCounts made;
    if (shape.zoom > steps) {
        std::vector<int> strips;
        strips.reserve(parts.size());
        for (const OpenPart& part : parts) {
            strips.push_back(part.strip.get());
        }
        Outcome<PyramidCounts> above =
            make_levels_above(strips, first.top_width(), ZoomedOutLevels::halved(height, steps),
                              shape.zoom - steps, page->fd(), rules.has_value());
        if (!above) {
            return above.error();
        }
        made = std::move(*above);
    }
    // The parts' levels that the page has (a small picture has fewer levels
    // than its parts), the nearest first.
    const PartsTakenIn taken(parts, *page, rules.has_value());
    for (int step = 0; step <= std::min(steps, shape.zoom); ++step) {
        if (Outcome<> made = taken.level(shape.zoom - step, step); !made) {
            return made.error();
        }
    }
    if (Outcome<> made = taken.blank_tile(); !made) {
        return made.error();
    }
    const PageFacts facts{first.picture_name(), first.width, height, shape.zoom};
    Legend legend =
        rules ? legend_of(std::move(*rules), page_counts(std::move(made), parts, shape.zoom))
              : Legend{};
    if (!legend.rules.empty()) {
        if (Outcome<> found = find_legend_places(legend, page->fd(), facts.width, facts.height);
            !found) {
            return found.error();
        }
    }
    return finish_page(*page, leaflet, facts, legend, directory);
}
