#include "tessera-view/open_part.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/directory_entries.h"
#include "base/whole_io.h"
#include "tessera-view/counted_strip.h"
#include "tessera-view/page_directory.h"
#include "tessera-view/pyramid_shape.h"
#include "tessera-view/zoomed_out.h"

namespace {

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";
constexpr std::string_view KEY_SCRIPT_START = "tesseraTile(";

// What a part's file must be, and what it is called where it is not.
struct FileKind {
    std::string_view start;
    const char* noun;
};
constexpr FileKind TILE = {PNG_SIGNATURE, "a tile"};
constexpr FileKind KEY_SCRIPT = {KEY_SCRIPT_START, "a key script"};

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

class PartCheck {
  public:
    PartCheck(const OpenPart& part, std::size_t parts) : part_(part), parts_(parts) {}

    // Each level's tiles, the native one's key scripts, and vips' blank tile.
    [[nodiscard]] Outcome<> files() const {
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
                    if (Outcome<> checked = file(row_fd.get(), row_path, name + ".png", TILE);
                        !checked) {
                        return checked;
                    }
                    if (!level.native) {
                        continue;
                    }
                    if (Outcome<> checked = file(row_fd.get(), row_path, name + ".js", KEY_SCRIPT);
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
        return file(tiles.get(), TILES, BLANK, TILE);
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

    // The count: the pixels of each color, for each of its levels, the top one first.
    [[nodiscard]] Outcome<PyramidCounts> counts() const {
        Outcome<Descriptor> file = opened(part_.fd.get(), "", PART_COUNT);
        std::string text;
        if (!file) {
            return file.error();
        }
        if (fcntl(file->get(), F_SETFL, 0) != 0 || !read_all(file->get(), text)) {
            return cannot(PART_COUNT, errno);
        }
        Outcome<PyramidCounts> counts = read_counts(text);
        if (!counts) {
            return refused(counts.error().message);
        }
        const std::vector<PartLevel> levels = part_.facts.levels();
        bool whole = counts->size() == levels.size();
        std::uint64_t width = part_.facts.width;
        std::uint64_t height = part_.facts.height;
        for (std::size_t step = 0; whole && step < levels.size(); ++step) {
            whole = (*counts)[levels.size() - 1 - step].total() == width * height;
            width = ZoomedOutLevels::halved(width);
            height = ZoomedOutLevels::halved(height);
        }
        if (!whole) {
            return refused("its count is not that of its levels");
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

    [[nodiscard]] Outcome<> file(int directory, const std::string& path, const std::string& name,
                                 const FileKind& kind) const {
        Outcome<Descriptor> file = opened(directory, path, name);
        if (!file) {
            return file.error();
        }
        std::string start(kind.start.size(), '\0');
        if (pread(file->get(), start.data(), start.size(), 0) < 0) {
            const int error = errno;
            return cannot(path + "/" + name, error);
        }
        if (start != kind.start) {
            return refused("its " + path + "/" + name + " is not " + kind.noun +
                           " of tessera-view's");
        }
        return {};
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
        !read_all(facts_fd.get(), text)) {
        return refused("its facts cannot be read");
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
    part.strip = std::move(*strip);
    Outcome<PyramidCounts> counts = check.counts();
    if (!counts) {
        return counts.error();
    }
    part.counts = std::move(*counts);
    return {};
}
