#include "tessera-view/parts/open_part.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/directory_entries.h"
#include "base/whole_io.h"
#include "tessera-view/page/page_directory.h"
#include "tessera-view/parts/whole_png.h"
#include "tessera-view/pyramid/counted_strip.h"
#include "tessera-view/pyramid/key_tiles.h"
#include "tessera-view/pyramid/pyramid_shape.h"
#include "tessera-view/pyramid/zoomed_out.h"

namespace {

// The most a part's small files may hold: a tile of noise is 198 kB, and its
// key script a third more; a count lists at most a table's colors a level.
constexpr std::size_t MOST_TILE_BYTES = std::size_t{1} << 20;
constexpr std::size_t MOST_KEY_SCRIPT_BYTES = MOST_TILE_BYTES / 3 * 4 + 256;
constexpr std::size_t MOST_FACTS_BYTES = std::size_t{1} << 16;
constexpr std::size_t COUNTED_COLOR_BYTES = 24;  // "ffffff:ffffffffffffffff "

// The system's reason, and for a lack of descriptors what to do of it.
std::string reason(int error, std::size_t parts) {
    std::string text = std::strerror(error);
    if (error == EMFILE) {
        struct rlimit limit = {};
        getrlimit(RLIMIT_NOFILE, &limit);
        text += "; a merge holds two files open a part, " + std::to_string(2 * parts) +
                " for these, and may have " + std::to_string(limit.rlim_cur) +
                ": raise that limit (ulimit -n)";
    }
    return text;
}

// Of a strip's pixels: how many there are of each color, and how many cells
// those of each color count.
struct StripColors {
    ColorCounts pixels;
    ColorCounts cells;
};

class PartCheck {
  public:
    PartCheck(const OpenPart& part, std::size_t parts) : part_(part), parts_(parts) {}

    // Each level's tiles, each a whole PNG of a tile's size, the native
    // one's key scripts, each the script of its tile, and vips' blank tile.
    [[nodiscard]] Outcome<> files() const {
        std::string png;
        for (const PartLevel& level : part_.facts.levels()) {
            const Descriptor level_fd(open_directory(part_.fd.get(), level.directory.c_str()));
            if (level_fd.get() < 0) {
                return cannot(level.directory, errno);
            }
            for (std::uint64_t row = level.first_row; row < level.first_row + level.rows; ++row) {
                const std::string row_path = level.directory + "/" + std::to_string(row);
                const Descriptor row_fd(
                    open_directory(level_fd.get(), std::to_string(row).c_str()));
                if (row_fd.get() < 0) {
                    return cannot(row_path, errno);
                }
                for (std::uint64_t column = 0; column < level.columns; ++column) {
                    const std::string name = std::to_string(column);
                    if (Outcome<> checked = tile(row_fd.get(), row_path, name + ".png", png);
                        !checked) {
                        return checked;
                    }
                    if (!level.native) {
                        continue;
                    }
                    if (Outcome<> checked = key_script_of(row_fd.get(), row_path, row, column, png);
                        !checked) {
                        return checked;
                    }
                }
            }
        }
        const Descriptor tiles(open_directory(part_.fd.get(), TILES));
        struct stat blank = {};
        if (tiles.get() < 0 || fstatat(tiles.get(), BLANK, &blank, AT_SYMLINK_NOFOLLOW) != 0) {
            return {};  // a vips that makes none
        }
        return tile(tiles.get(), TILES, BLANK, png);
    }

    // The strip: exactly its header and the top level's counted pixels.
    [[nodiscard]] Outcome<Descriptor> strip() const {
        const PartFacts& facts = part_.facts;
        const std::uint64_t width = facts.top_width();
        const std::uint64_t height = facts.top_height();
        const std::string header = counted_header(width, height);
        Outcome<Descriptor> strip = opened(part_.fd.get(), "", PART_STRIP);
        if (!strip) {
            return strip;
        }
        struct stat status = {};
        std::uint64_t pixels = 0;
        std::uint64_t size = 0;
        std::string start(header.size(), '\0');
        if (fstat(strip->get(), &status) != 0 ||
            pread(strip->get(), start.data(), start.size(), 0) < 0) {
            return cannot(PART_STRIP, errno);
        }
        if (__builtin_mul_overflow(width, height, &pixels) ||
            __builtin_mul_overflow(pixels, COUNTED_PIXEL_BYTES, &size) ||
            __builtin_add_overflow(size, header.size(), &size) || start != header ||
            static_cast<std::uint64_t>(status.st_size) != size) {
            return refused("its strip is not the " + std::to_string(width) + " x " +
                           std::to_string(height) + " counted pixels of its top level (" +
                           std::to_string(status.st_size) + " bytes)");
        }
        return strip;
    }

    // The colors of the strip's pixels, each pixel counting at least one of
    // the band's cells and no more than it stands for (fewer at the band's
    // right and bottom edges). Read where it is, the strip left at its start.
    [[nodiscard]] Outcome<StripColors> strip_colors(int strip) const {
        const PartFacts& facts = part_.facts;
        const std::uint64_t width = facts.top_width();
        const std::uint64_t side = std::uint64_t{1} << facts.steps;
        const auto cells_along = [&](std::uint64_t at, std::uint64_t native) {
            return std::min(native, (at + 1) * side) - at * side;
        };
        std::string row(width * COUNTED_PIXEL_BYTES, '\0');
        auto offset = static_cast<off_t>(counted_header(width, facts.top_height()).size());
        PixelTally pixels;
        PixelTally cells;
        for (std::uint64_t y = 0; y < facts.top_height(); ++y) {
            if (pread(strip, row.data(), row.size(), offset) != static_cast<ssize_t>(row.size())) {
                return cannot(PART_STRIP, errno == 0 ? EIO : errno);
            }
            offset += static_cast<off_t>(row.size());
            const std::uint64_t rows = cells_along(y, facts.height);
            for (std::uint64_t x = 0; x < width; ++x) {
                const auto* pixel =
                    reinterpret_cast<const unsigned char*>(row.data()) + x * COUNTED_PIXEL_BYTES;
                const std::uint32_t count = counted_pixel_count(pixel);
                if (count == 0 || count > rows * cells_along(x, facts.width)) {
                    return refused("its strip's pixel " + std::to_string(x + 1) + " of row " +
                                   std::to_string(y + 1) + " counts " + std::to_string(count) +
                                   " cells, where it stands for " +
                                   std::to_string(rows * cells_along(x, facts.width)));
                }
                pixels.add(counted_pixel_color(pixel), 1);
                cells.add(counted_pixel_color(pixel), count);
            }
        }
        return StripColors{pixels.flushed(), cells.flushed()};
    }

    // The count: the pixels of each color, for each of its levels, the top
    // one first: each level's sum its pixels, the top level's colors those of
    // the strip, and each level's colors among those of the level below it,
    // since a pixel takes one of its four's. So a top pixel of a color has
    // one of that color under it at each level, and the cells its count
    // stands for hold that color: no level holds fewer.
    [[nodiscard]] Outcome<PyramidCounts> counts(const StripColors& strip) const {
        Outcome<Descriptor> file = opened(part_.fd.get(), "", PART_COUNT);
        std::string text;
        if (!file) {
            return file.error();
        }
        const std::vector<PartLevel> levels = part_.facts.levels();
        const std::size_t most =
            64 + levels.size() * (ColorCounts::MOST_COLORS + 1) * COUNTED_COLOR_BYTES;
        if (fcntl(file->get(), F_SETFL, 0) != 0 || !read_all(file->get(), text, most)) {
            if (errno == EFBIG) {
                return refused("its count is larger than the count of " +
                               std::to_string(levels.size()) + " levels can be");
            }
            return cannot(PART_COUNT, errno);
        }
        Outcome<PyramidCounts> counts = read_counts(text);
        if (!counts) {
            return refused(counts.error().message);
        }
        bool whole = counts->size() == levels.size();
        std::uint64_t width = part_.facts.width;
        std::uint64_t height = part_.facts.height;
        for (std::size_t step = 0; whole && step < levels.size(); ++step) {
            const std::size_t at = levels.size() - 1 - step;
            whole = (*counts)[at].total() == width * height;
            if (step > 0 && (*counts)[at + 1].uncounted() == 0) {
                for (const auto& [color, pixels] : (*counts)[at].sorted()) {
                    whole = whole && (*counts)[at + 1].of(color) > 0;
                }
            }
            width = ZoomedOutLevels::halved(width);
            height = ZoomedOutLevels::halved(height);
        }
        if (!whole) {
            return refused("its count is not that of its levels");
        }
        const ColorCounts& top = counts->front();
        bool agrees = top.uncounted() > 0 || strip.pixels.uncounted() > 0
                          ? top.uncounted() > 0 && strip.pixels.uncounted() > 0
                          : top.sorted() == strip.pixels.sorted();
        for (std::size_t at = 1; agrees && at < counts->size(); ++at) {
            const ColorCounts& level = (*counts)[at];
            const ColorCounts& least = at + 1 == counts->size() ? strip.cells : strip.pixels;
            for (const auto& [color, pixels] : least.sorted()) {
                agrees = agrees && (level.uncounted() > 0 || level.of(color) >= pixels);
            }
        }
        if (!agrees) {
            return refused("its count is not that of its strip's pixels");
        }
        return counts;
    }

  private:
    [[nodiscard]] Refusal refused(const std::string& why) const {
        return Refusal{"cannot merge " + quoted_name(part_.path) + ": " + why};
    }

    // Why `what` in the part cannot be had: the system's `error`.
    [[nodiscard]] Refusal cannot(const std::string& what, int error) const {
        if (error == ENOENT) {
            return refused("its " + what + " is missing");
        }
        if (error == ELOOP || error == ENOTDIR) {
            return refused("its " + what + " is a link or a file, where a directory should be");
        }
        return refused("cannot read its " + what + ": " + reason(error, parts_));
    }

    // `name` in `directory` (`path` in the part), a regular file of the
    // part's owner's, open: never through a link, and never opening what is
    // no file (a FIFO would hold the open, a device may act on it).
    [[nodiscard]] Outcome<Descriptor> opened(int directory, const std::string& path,
                                             const std::string& name) const {
        const std::string what = path.empty() ? name : path + "/" + name;
        struct stat before = {};
        if (fstatat(directory, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
            return cannot(what, errno);
        }
        if (!S_ISREG(before.st_mode)) {
            return refused("its " + what + " is " +
                           (S_ISLNK(before.st_mode) ? "a link" : "not a regular file") +
                           ", where a file of the part's own should be");
        }
        if (before.st_uid != part_.status.st_uid) {
            return refused("its " + what + " is another user's than the part's");
        }
        Descriptor file(
            openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat after = {};
        if (file.get() < 0 || fstat(file.get(), &after) != 0) {
            return cannot(what, errno);
        }
        if (after.st_ino != before.st_ino || after.st_dev != before.st_dev) {
            return refused("its " + what + " changed while it was read");
        }
        return file;
    }

    // `name` in `directory` (`path` in the part) into `bytes`, whole, where it
    // holds no more than `most`; `noun` says what it should be.
    [[nodiscard]] Outcome<> read_whole(int directory, const std::string& path,
                                       const std::string& name, std::size_t most, const char* noun,
                                       std::string& bytes) const {
        Outcome<Descriptor> file = opened(directory, path, name);
        if (!file) {
            return file.error();
        }
        bytes.clear();
        if (fcntl(file->get(), F_SETFL, 0) != 0 || !read_all(file->get(), bytes, most)) {
            const int error = errno;
            if (error == EFBIG) {
                return refused("its " + path + "/" + name + " is larger than " + noun + " can be");
            }
            return cannot(path + "/" + name, error);
        }
        return {};
    }

    // A tile, or the blank one: a whole PNG of a tile's size, left in `png`.
    [[nodiscard]] Outcome<> tile(int directory, const std::string& path, const std::string& name,
                                 std::string& png) const {
        if (Outcome<> read = read_whole(directory, path, name, MOST_TILE_BYTES, "a tile", png);
            !read) {
            return read;
        }
        if (!png.starts_with(PNG_SIGNATURE)) {
            return refused("its " + path + "/" + name + " is not a tile of tessera-view's");
        }
        if (const std::optional<std::string> why = not_a_whole_png(png, TILE_SIZE, TILE_SIZE)) {
            return refused("its " + path + "/" + name + " is not a whole tile: " + *why);
        }
        return {};
    }

    // The key script of the tile `png` at `row`, `column`: the one script that
    // tessera-view writes of it, and nothing else.
    [[nodiscard]] Outcome<> key_script_of(int directory, const std::string& path, std::uint64_t row,
                                          std::uint64_t column, const std::string& png) const {
        const std::string name = std::to_string(column) + ".js";
        std::string script;
        if (Outcome<> read =
                read_whole(directory, path, name, MOST_KEY_SCRIPT_BYTES, "a key script", script);
            !read) {
            return read;
        }
        if (script == key_script(row, column, png)) {
            return {};
        }
        // Of the script's own form, but of other pixels: the tile or the script was changed.
        if (is_key_script_form(script, row, column)) {
            return refused("its " + path + "/" + name + " does not hold its tile " + path + "/" +
                           std::to_string(column) + ".png");
        }
        return refused("its " + path + "/" + name + " is not a key script of tessera-view's");
    }

    const OpenPart& part_;
    std::size_t parts_;
};

}  // namespace

Outcome<OpenPart> open_part(const char* path, std::size_t parts) {
    OpenPart part{
        path, Descriptor(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)), {}, {}, Descriptor(), {}};
    const auto refused = [&](const std::string& why) {
        return Refusal{"cannot merge " + quoted_name(path) + ": " + why};
    };
    errno = 0;
    if (part.fd.get() < 0 || fstat(part.fd.get(), &part.status) != 0 ||
        !is_marked(part.fd.get(), PART)) {
        return refused(errno == EMFILE ? reason(errno, parts)
                                       : "it is no part made by tessera-view --part; pictures "
                                         "and parts do not mix");
    }
    const Descriptor facts_fd(
        openat(part.fd.get(), PART_FACTS, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string text;
    struct stat status = {};
    if (facts_fd.get() < 0 && errno == EMFILE) {
        return refused(reason(errno, parts));
    }
    if (facts_fd.get() < 0 || fstat(facts_fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        fcntl(facts_fd.get(), F_SETFL, 0) != 0 ||
        !read_all(facts_fd.get(), text, MOST_FACTS_BYTES)) {
        return refused(errno == EFBIG ? "its facts are larger than a part's facts can be"
                                      : "its facts cannot be read");
    }
    Outcome<PartFacts> facts = PartFacts::read(text);
    if (!facts) {
        return refused(facts.error().message);
    }
    part.facts = std::move(*facts);
    return part;
}

Outcome<> check_whole(OpenPart& part, std::size_t parts) {
    const PartCheck check(part, parts);
    if (Outcome<> whole = check.files(); !whole) {
        return whole;
    }
    Outcome<Descriptor> strip = check.strip();
    if (!strip) {
        return strip.error();
    }
    Outcome<StripColors> colors = check.strip_colors(strip->get());
    if (!colors) {
        return colors.error();
    }
    part.strip = std::move(*strip);
    Outcome<PyramidCounts> counts = check.counts(*colors);
    if (!counts) {
        return counts.error();
    }
    part.counts = std::move(*counts);
    return {};
}
