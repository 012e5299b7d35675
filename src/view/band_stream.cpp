#include "view/band_stream.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "base/whole_io.h"
#include "view/programs.h"

namespace {

constexpr std::size_t BUFFER_BYTES = 1 << 20;

// The fields of a binary PPM header ("P6", width, height, maxval, comments
// between them), and where its pixels start; `complete` false while `text`
// may hold only part of it.
struct PpmHeader {
    bool complete = false;
    bool valid = true;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t maxval = 0;
    std::size_t pixels_at = 0;
};

// Parses from the start on each call, so the caller can try again with a longer text. There are
// three results: not valid, valid but not complete (more bytes are needed), and complete. "P6\n640
// 480\n255\n" gives 640, 480, 255 and pixels at 15.
PpmHeader read_ppm_header(std::string_view text) {
    PpmHeader header;
    if (text.size() < 2) {
        return header;
    }
    if (text.substr(0, 2) != "P6") {
        header.valid = false;
        return header;
    }
    std::size_t at = 2;
    std::uint64_t* const fields[] = {&header.width, &header.height, &header.maxval};
    for (std::uint64_t* field : fields) {
        for (;;) {  // blanks, and comments to their line's end
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
                ++at;
            }
            if (at < text.size() && text[at] == '#') {
                const std::size_t end = text.find('\n', at);
                if (end == std::string_view::npos) {
                    return header;
                }
                at = end + 1;
                continue;
            }
            break;
        }
        const auto [end, error] =
            std::from_chars(text.data() + at, text.data() + text.size(), *field);
        // Tested ahead of `error`, because text that runs out before the first digit fails to
        // parse too, yet more bytes may mend it. "P6\n64" may still turn out to be 640 wide.
        if (end == text.data() + text.size()) {
            return header;  // the number may go on
        }
        if (error != std::errc{} || end == text.data() + at) {
            header.valid = false;
            return header;
        }
        at = static_cast<std::size_t>(end - text.data());
    }
    if (at >= text.size()) {
        return header;
    }
    // Exactly one blank ends the header. A second one already belongs to the pixels, where 10 or
    // 32 is a color value like another.
    header.valid = std::isspace(static_cast<unsigned char>(text[at])) != 0;
    header.complete = true;
    header.pixels_at = at + 1;
    return header;
}

constexpr const char* READER_STOPPED = "vips stopped reading the bands";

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

std::string ppm_header(std::uint64_t width, std::uint64_t height) {
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

StreamedBands stream_bands(const Pictures& pictures, const PixelSink& sink,
                           const std::string& vips) {
    for (const PictureFile& band : pictures.bands) {
        Outcome<RunningProgram> copy =
            RunningProgram::start({vips, "copy", band.path_for_decoding(), ".ppm",
                                   // a PNG decodes in order: more threads only hold more
                                   "--vips-concurrency=1"},
                                  {Streams::OURS, Streams::PIPE, Streams::OURS});
        if (!copy) {
            return {copy.error()};
        }
        const Relay relay = relay_band(band, pictures.width, copy->output(), sink);
        // A vips with more to say ends by SIGPIPE: its band was wrong.
        Outcome<> copied = copy->finish("vips could not read " + quoted_name(band.name));
        switch (relay) {
            case Relay::done:
                if (!copied) {
                    return {copied};
                }
                break;
            case Relay::wrong_shape:
                return {Refusal{"cannot read " + quoted_name(band.name) +
                                " as a band: it is no 8-bit RGB picture " +
                                std::to_string(pictures.width) + " pixels wide"}};
            case Relay::ended_early:
                return {copied ? Outcome<>(Refusal{"vips gave less of " + quoted_name(band.name) +
                                                   " than its size"})
                               : copied};
            case Relay::reader_stopped:
                return {Refusal{READER_STOPPED}, true};
        }
    }
    return {};
}
