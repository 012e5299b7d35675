#include "tessera-view/pictures/pictures.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include "base/shown_text.h"
#include "tessera-view/pictures/ppm.h"
#include "tessera-view/pictures/programs.h"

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

// The size of a PNG or a binary PPM from its header, as vips reads it,
// without starting vips (which costs some 80 ms a picture), and whether its
// rows are read here; nothing for another format.
struct Sniffed {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    Decoding decoding = Decoding::vips;
    std::uint64_t pixels_at = 0;
};

std::optional<Sniffed> png_header(const unsigned char* header, std::size_t size) {
    static constexpr unsigned char START[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                              0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    constexpr std::size_t IHDR_END = 29;
    if (size < IHDR_END || std::memcmp(header, START, sizeof START) != 0) {
        return std::nullopt;
    }
    const auto big_endian = [&](int at) {
        return std::uint64_t{header[at]} << 24 | std::uint64_t{header[at + 1]} << 16 |
               std::uint64_t{header[at + 2]} << 8 | header[at + 3];
    };
    Sniffed png{big_endian(16), big_endian(20)};
    if (png.width == 0 || png.height == 0) {
        return std::nullopt;
    }
    constexpr int DEPTH = 24;
    constexpr int COLOR_TYPE = 25;
    constexpr int INTERLACE = 28;
    constexpr unsigned char RGB = 2;
    const bool own_kind = header[DEPTH] == 8 && header[COLOR_TYPE] == RGB && header[INTERLACE] == 0;
    png.decoding = own_kind ? Decoding::png : Decoding::vips;
    return png;
}

std::optional<Sniffed> ppm_header_of(const unsigned char* header, std::size_t size) {
    const PpmHeader ppm =
        read_ppm_header(std::string_view(reinterpret_cast<const char*>(header), size));
    if (!ppm.complete || !ppm.valid || ppm.maxval != 255 || ppm.width == 0 || ppm.height == 0) {
        return std::nullopt;  // vips reads it, or tells what it is not
    }
    return Sniffed{ppm.width, ppm.height, Decoding::ppm, ppm.pixels_at};
}

std::optional<Sniffed> sniffed(int fd) {
    constexpr std::size_t HEADER_BYTES = 4096;
    unsigned char header[HEADER_BYTES] = {};  // NOLINT(*-avoid-c-arrays)
    const ssize_t got = pread(fd, header, sizeof header, 0);
    if (got <= 0) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(got);
    if (std::optional<Sniffed> png = png_header(header, size)) {
        return png;
    }
    return ppm_header_of(header, size);
}

}  // namespace

Outcome<Pictures> open_pictures(const std::vector<const char*>& names,
                                const std::optional<std::string>& vipsheader) {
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
        if (const std::optional<Sniffed> header = sniffed(fd)) {
            picture.width = header->width;
            picture.height = header->height;
            picture.decoding = header->decoding;
            picture.pixels_at = header->pixels_at;
        } else if (!vipsheader) {
            return vips_not_installed();
        } else if (Outcome<std::string> printed = printed_by(
                       {*vipsheader, path}, "cannot read " + quoted_name(name) + " as a picture");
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

Refusal vips_not_installed() {
    return Refusal{
        "needs vips, which is not installed; on Debian: sudo apt-get install "
        "libvips-tools"};
}

bool needs_vips(const std::vector<const char*>& names) {
    return std::ranges::any_of(names, [](const char* name) {
        const Descriptor fd(open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat file = {};
        if (fd.get() < 0 || fstat(fd.get(), &file) != 0 || !S_ISREG(file.st_mode)) {
            return false;
        }
        const std::optional<Sniffed> header = sniffed(fd.get());
        return !header || header->decoding == Decoding::vips;
    });
}
