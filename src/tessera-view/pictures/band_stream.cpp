#include "tessera-view/pictures/band_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/shown_text.h"
#include "base/whole_io.h"
#include "tessera-view/pictures/png_rows.h"
#include "tessera-view/pictures/ppm.h"
#include "tessera-view/pictures/programs.h"

namespace {

// What became of the bytes of one band's rows.
enum class Copied : std::uint8_t { whole, ended_early, failed, tiles_stopped };

// `bytes` of rows from `from` into `native`: read at `offset` on, or as the
// pipe gives them where `offset` is negative.
Copied copy_rows(int from, off_t offset, std::uint64_t bytes, RowSpace& native) {
    while (bytes > 0) {
        const std::span<unsigned char> into = native.space();
        if (into.empty()) {
            return Copied::tiles_stopped;
        }
        const std::size_t wanted = std::min<std::uint64_t>(bytes, into.size());
        const ssize_t got = offset >= 0 ? pread(from, into.data(), wanted, offset)
                                        : read(from, into.data(), wanted);
        if (go_on_after(got)) {
            continue;
        }
        if (got <= 0) {
            return got == 0 ? Copied::ended_early : Copied::failed;
        }
        if (offset >= 0) {
            offset += got;
        }
        bytes -= static_cast<std::uint64_t>(got);
        if (!native.filled(static_cast<std::size_t>(got))) {
            return Copied::tiles_stopped;
        }
    }
    return Copied::whole;
}

Refusal no_rgb_band(const PictureFile& band, std::uint64_t width) {
    return Refusal{"cannot read " + quoted_name(band.name) +
                   " as a band: it is no 8-bit RGB picture " + std::to_string(width) +
                   " pixels wide"};
}

// A band of a PPM file, read here.
Outcome<Streamed> read_ppm_rows(const PictureFile& band, RowSpace& native) {
    switch (copy_rows(band.fd.get(), static_cast<off_t>(band.pixels_at),
                      band.width * band.height * 3, native)) {
        case Copied::whole:
            return Streamed::whole;
        case Copied::tiles_stopped:
            return Streamed::tiles_stopped;
        case Copied::ended_early:
            return Refusal{"cannot read " + quoted_name(band.name) +
                           ": it ends before its last row"};
        case Copied::failed:
            break;
    }
    return Refusal{"cannot read " + quoted_name(band.name) + ": " + std::strerror(errno)};
}

// A band that vips decodes, as PPM through a pipe.
Outcome<Streamed> read_through_vips(const PictureFile& band, std::uint64_t width, RowSpace& native,
                                    const std::string& vips) {
    Outcome<RunningProgram> copy =
        RunningProgram::start({vips, "copy", band.path_for_decoding(), ".ppm",
                               // a picture decodes in order: more threads only hold more
                               "--vips-concurrency=1"},
                              {Streams::OURS, Streams::PIPE, Streams::OURS});
    if (!copy) {
        return copy.error();
    }
    std::string start;
    std::vector<char> buffer(4096);
    PpmHeader header;
    while (!header.complete && header.valid && start.size() < buffer.size()) {
        const ssize_t got = read(copy->output(), buffer.data(), buffer.size() - start.size());
        if (go_on_after(got)) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        start.append(buffer.data(), static_cast<std::size_t>(got));
        header = read_ppm_header(start);
    }
    const std::string what = "vips could not read " + quoted_name(band.name);
    const bool shaped = header.complete && header.valid && header.maxval == 255 &&
                        header.width == width && header.height == band.height;
    if (!shaped) {
        // A vips with more to say ends by SIGPIPE: its band was wrong.
        Outcome<> copied = copy->finish(what);
        if (!start.empty()) {
            return no_rgb_band(band, width);
        }
        return copied ? Refusal{"vips gave less of " + quoted_name(band.name) + " than its size"}
                      : copied.error();
    }
    std::uint64_t left = width * band.height * 3;
    // What came with the header is the first of the rows.
    for (std::size_t at = header.pixels_at; at < start.size() && left > 0;) {
        const std::span<unsigned char> into = native.space();
        if (into.empty()) {
            return Streamed::tiles_stopped;
        }
        const auto taken = static_cast<std::size_t>(
            std::min<std::uint64_t>({start.size() - at, into.size(), left}));
        std::memcpy(into.data(), start.data() + at, taken);
        at += taken;
        left -= taken;
        if (!native.filled(taken)) {
            return Streamed::tiles_stopped;
        }
    }
    const Copied copied = copy_rows(copy->output(), -1, left, native);
    if (copied == Copied::tiles_stopped) {
        return Streamed::tiles_stopped;
    }
    Outcome<> ended = copy->finish(what);
    if (!ended) {
        return ended.error();
    }
    if (copied != Copied::whole) {
        return Refusal{"vips gave less of " + quoted_name(band.name) + " than its size"};
    }
    return Streamed::whole;
}

}  // namespace

Outcome<Streamed> stream_bands(const Pictures& pictures, RowSpace& native,
                               const std::optional<std::string>& vips) {
    for (const PictureFile& band : pictures.bands) {
        Outcome<Streamed> read = Streamed::whole;
        switch (band.decoding) {
            case Decoding::png:
                read = read_png_rows(band, native);
                break;
            case Decoding::ppm:
                read = read_ppm_rows(band, native);
                break;
            case Decoding::vips:
                if (!vips) {
                    return vips_not_installed();
                }
                read = read_through_vips(band, pictures.width, native, *vips);
                break;
        }
        if (!read || *read == Streamed::tiles_stopped) {
            return read;
        }
    }
    return Streamed::whole;
}
