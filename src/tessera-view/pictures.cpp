#include "tessera-view/pictures.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include "base/shown_text.h"
#include "tessera-view/programs.h"

namespace {

// What vipsheader printed, "/dev/fd/5: 600x300 uchar, 3 bands, srgb, pngload".
bool read_size(const std::string& printed, const std::string& path, PictureFile& picture) {
    const std::string lead = path + ": ";
    if (!printed.starts_with(lead)) {
        return false;
    }
    const char* at = printed.data() + lead.size();
    const char* end = printed.data() + printed.size();
    auto [after_width, width_error] = std::from_chars(at, end, picture.width);
    if (width_error != std::errc{} || after_width == end || *after_width != 'x') {
        return false;
    }
    auto [after_height, height_error] = std::from_chars(after_width + 1, end, picture.height);
    return height_error == std::errc{} && picture.width > 0 && picture.height > 0;
}

// A PNG's size from its header, as vips reads it, without starting vips
// (which costs some 80 ms a picture); nothing for another format.
std::optional<std::pair<std::uint64_t, std::uint64_t>> png_size(int fd) {
    static constexpr unsigned char START[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                              0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    unsigned char header[24] = {};
    if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, START, sizeof START) != 0) {
        return std::nullopt;
    }
    const auto big_endian = [&](int at) {
        return std::uint64_t{header[at]} << 24 | std::uint64_t{header[at + 1]} << 16 |
               std::uint64_t{header[at + 2]} << 8 | header[at + 3];
    };
    const std::uint64_t width = big_endian(16);
    const std::uint64_t height = big_endian(20);
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    return std::pair{width, height};
}

}  // namespace

Outcome<Pictures> open_pictures(const std::vector<const char*>& names,
                                const std::string& vipsheader) {
    Pictures pictures;
    for (const char* name : names) {
        // Not closed on exec: vips reads it as /dev/fd/N. Not blocking, so
        // that a FIFO is refused rather than waited on.
        PictureFile& picture = pictures.bands.emplace_back();
        picture.name = name;
        picture.fd.reset(open(name, O_RDONLY | O_NONBLOCK));
        const int fd = picture.fd.get();
        if (fd < 0) {
            return Refusal{"cannot read " + quoted_name(name) + ": " + std::strerror(errno)};
        }
        struct stat file = {};
        if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
            return Refusal{"cannot read " + quoted_name(name) +
                           ": not a regular file; a picture is read more than once"};
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const std::string path = picture.path_for_programs();
        if (const auto size = png_size(fd)) {
            picture.width = size->first;
            picture.height = size->second;
        } else if (Outcome<std::string> printed = printed_by(
                       {vipsheader, path}, "cannot read " + quoted_name(name) + " as a picture");
                   !printed || !read_size(*printed, path, picture)) {
            return Refusal{"cannot read " + quoted_name(name) +
                           " as a picture: vips knows no picture format in it"};
        }
        if (pictures.bands.size() > 1 && picture.width != pictures.width) {
            return Refusal{"the bands are not of one width: " + quoted_name(name) + " is " +
                           std::to_string(picture.width) + " pixels wide, " +
                           quoted_name(pictures.bands.front().name) + " " +
                           std::to_string(pictures.width)};
        }
        pictures.width = picture.width;
        pictures.height += picture.height;
    }
    return pictures;
}
