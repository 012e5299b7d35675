#include "tessera-view/band_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/whole_io.h"
#include "tessera-view/ppm.h"
#include "tessera-view/programs.h"

namespace {

constexpr std::size_t BUFFER_BYTES = 1 << 20;

// What became of one band's relay.
enum class Relay : std::uint8_t { done, wrong_shape, ended_early, reader_stopped };

// One band's pixels from `from`, a vips writing PPM, to `sink`.
Relay relay_band(const PictureFile& band, std::uint64_t width, int from, const PixelSink& sink) {
    std::vector<char> buffer(BUFFER_BYTES);
    std::string start;
    PpmHeader header;
    while (!header.complete && header.valid && start.size() < 4096) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (go_on_after(got)) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        start.append(buffer.data(), static_cast<std::size_t>(got));
        header = read_ppm_header(start);
    }
    if (!header.complete || !header.valid || header.maxval != 255 || header.width != width ||
        header.height != band.height) {
        return start.empty() ? Relay::ended_early : Relay::wrong_shape;
    }
    std::uint64_t left = width * band.height * 3;
    const std::size_t first = std::min<std::uint64_t>(left, start.size() - header.pixels_at);
    if (!sink(std::string_view(start).substr(header.pixels_at, first))) {
        return Relay::reader_stopped;
    }
    left -= first;
    while (left > 0) {
        const ssize_t got = read(from, buffer.data(), std::min<std::uint64_t>(left, buffer.size()));
        if (go_on_after(got)) {
            continue;
        }
        if (got <= 0) {
            return Relay::ended_early;
        }
        if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
            return Relay::reader_stopped;
        }
        left -= static_cast<std::uint64_t>(got);
    }
    return Relay::done;
}

}  // namespace

Outcome<Streamed> stream_bands(const Pictures& pictures, const PixelSink& sink,
                               const std::string& vips) {
    for (const PictureFile& band : pictures.bands) {
        Outcome<RunningProgram> copy =
            RunningProgram::start({vips, "copy", band.path_for_decoding(), ".ppm",
                                   // a PNG decodes in order: more threads only hold more
                                   "--vips-concurrency=1"},
                                  {Streams::OURS, Streams::PIPE, Streams::OURS});
        if (!copy) {
            return copy.error();
        }
        const Relay relay = relay_band(band, pictures.width, copy->output(), sink);
        // A vips with more to say ends by SIGPIPE: its band was wrong.
        Outcome<> copied = copy->finish("vips could not read " + quoted_name(band.name));
        switch (relay) {
            case Relay::done:
                if (!copied) {
                    return copied.error();
                }
                break;
            case Relay::wrong_shape:
                return Refusal{"cannot read " + quoted_name(band.name) +
                               " as a band: it is no 8-bit RGB picture " +
                               std::to_string(pictures.width) + " pixels wide"};
            case Relay::ended_early:
                return copied ? Refusal{"vips gave less of " + quoted_name(band.name) +
                                        " than its size"}
                              : copied.error();
            case Relay::reader_stopped:
                return Streamed::reader_stopped;
        }
    }
    return Streamed::whole;
}
