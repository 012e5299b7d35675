#include "tessera-view/frames/animation.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "base/parallel.h"
#include "base/shown_text.h"
#include "base/signals.h"
#include "save/output_path.h"
#include "save/replace_file.h"
#include "tessera-view/frames/frame_size.h"

namespace {

constexpr std::size_t MOST_PALETTE = 256;
// The frames held at once, read but not yet written: a few hundred
// megabytes, whatever their size, and at least two.
constexpr std::size_t FRAMES_BYTES = std::size_t{256} << 20;
// An image data chunk's most bytes, far below PNG's own limit.
constexpr std::size_t CHUNK_BYTES = std::size_t{8} << 20;
constexpr int ZLIB_LEVEL = 6;

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A frame's pixels as 8-bit RGB, row after row.
struct Rgb {
    Size size;
    std::string pixels;
};

Outcome<Rgb> read_frame(const char* name) {
    const auto refused = [&](const std::string& why) {
        return Refusal{"cannot read " + quoted_name(name) + ": " + why};
    };
    // A regular file only: opened without waiting, as a FIFO in its place
    // would hold the open, and the run, for ever.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return refused(std::strerror(errno));
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fdopen(fd, "rb"), std::fclose);
    struct stat status = {};
    if (!file) {
        const std::string why = std::strerror(errno);
        close(fd);
        return refused(why);
    }
    if (fstat(fd, &status) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
        return refused(std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return refused("not a regular file");
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_stdio(&image, file.get()) == 0) {
        const std::string why = image.message;
        png_image_free(&image);
        return refused(why);
    }
    image.format = PNG_FORMAT_RGB;
    Rgb frame{{image.width, image.height}, std::string(PNG_IMAGE_SIZE(image), '\0')};
    if (png_image_finish_read(&image, nullptr, frame.pixels.data(), 0, nullptr) == 0) {
        const std::string why = image.message;
        png_image_free(&image);
        return refused(why);
    }
    return frame;
}

std::uint32_t color_at(const std::string& pixels, std::size_t at) {
    const auto* pixel = reinterpret_cast<const unsigned char*>(pixels.data()) + 3 * at;
    return static_cast<std::uint32_t>(pixel[0] << 16 | pixel[1] << 8 | pixel[2]);
}

// `work(frame)` for frames `first` to `last` - 1 on every processor; the
// first refusal in the frames' order, else none.
template <class Work>
Outcome<> each_frame(std::size_t first, std::size_t last, const Work& work) {
    if (auto done = first_failure_in_order<Outcome<>>(
            last - first,
            [&](std::size_t at) { return ending_signal() != 0 ? Outcome<>{} : work(first + at); });
        !done) {
        return done;
    }
    return not_stopped("cannot make the animation");
}

// What the frames hold, read once through: their size, and their colors
// where there are few enough for a palette.
struct Survey {
    Size size;
    std::vector<std::uint32_t> palette;  // empty: RGB
};

Outcome<Survey> survey(const std::vector<const char*>& frames) {
    std::vector<Size> sizes(frames.size());
    std::vector<std::vector<std::uint32_t>> colors(frames.size());
    Outcome<> read = each_frame(0, frames.size(), [&](std::size_t at) -> Outcome<> {
        Outcome<Rgb> frame = read_frame(frames[at]);
        if (!frame) {
            return frame.error();
        }
        sizes[at] = frame->size;
        std::vector<std::uint32_t>& held = colors[at];
        std::uint32_t last = 0;
        const std::size_t pixels = frame->pixels.size() / 3;
        for (std::size_t pixel = 0; pixel < pixels && held.size() <= MOST_PALETTE; ++pixel) {
            const std::uint32_t color = color_at(frame->pixels, pixel);
            if ((pixel == 0 || color != last) && std::ranges::find(held, color) == held.end()) {
                held.push_back(color);
            }
            last = color;
        }
        return {};
    });
    if (!read) {
        return read.error();
    }
    Survey found{sizes.front(), {}};
    bool few = true;
    for (std::size_t at = 0; at < frames.size(); ++at) {
        if (sizes[at].width != found.size.width || sizes[at].height != found.size.height) {
            return other_size(frames[at], sizes[at].width, sizes[at].height, frames.front(),
                              found.size.width, found.size.height);
        }
        for (const std::uint32_t color : colors[at]) {
            if (few && std::ranges::find(found.palette, color) == found.palette.end()) {
                found.palette.push_back(color);
                few = found.palette.size() <= MOST_PALETTE;
            }
        }
    }
    if (!few) {
        found.palette.clear();
    }
    std::ranges::sort(found.palette);
    return found;
}

// A frame as the file holds its pixels: an index of the palette a pixel, or
// 3 bytes of RGB.
struct Frame {
    std::string pixels;
    std::size_t pixel_bytes = 1;
};

Outcome<Frame> stored_frame(const char* name, const Survey& survey) {
    Outcome<Rgb> read = read_frame(name);
    if (!read) {
        return read.error();
    }
    if (read->size.width != survey.size.width || read->size.height != survey.size.height) {
        return Refusal{quoted_name(name) + " changed size while the animation was made"};
    }
    if (survey.palette.empty()) {
        return Frame{std::move(read->pixels), 3};
    }
    const std::size_t pixels = read->pixels.size() / 3;
    Frame frame{std::string(pixels, '\0'), 1};
    std::uint32_t last = survey.palette.front();
    unsigned char index = 0;
    for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
        const std::uint32_t color = color_at(read->pixels, pixel);
        if (color != last) {
            const auto found = std::ranges::lower_bound(survey.palette, color);
            if (found == survey.palette.end() || *found != color) {
                return Refusal{quoted_name(name) + " changed while the animation was made"};
            }
            index = static_cast<unsigned char>(found - survey.palette.begin());
            last = color;
        }
        frame.pixels[pixel] = static_cast<char>(index);
    }
    return frame;
}

// The part of a frame that the file holds: its place and its compressed rows.
struct Region {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string data;
};

// Where `now` differs from `before`, as a box; a pixel where none does, as a
// frame of an animation holds at least one.
Region changed_box(const Frame& now, const Frame* before, const Size& size) {
    if (before == nullptr) {
        return {0, 0, size.width, size.height, {}};
    }
    const std::size_t row_bytes = std::size_t{size.width} * now.pixel_bytes;
    std::uint32_t top = size.height;
    std::uint32_t bottom = 0;
    std::uint32_t left = size.width;
    std::uint32_t right = 0;
    for (std::uint32_t y = 0; y < size.height; ++y) {
        const char* a = now.pixels.data() + y * row_bytes;
        const char* b = before->pixels.data() + y * row_bytes;
        if (std::memcmp(a, b, row_bytes) == 0) {
            continue;
        }
        top = std::min(top, y);
        bottom = y + 1;
        std::size_t first = 0;
        while (a[first] == b[first]) {
            ++first;
        }
        std::size_t last = row_bytes;
        while (a[last - 1] == b[last - 1]) {
            --last;
        }
        left = std::min(left, static_cast<std::uint32_t>(first / now.pixel_bytes));
        right = std::max(right, static_cast<std::uint32_t>((last - 1) / now.pixel_bytes + 1));
    }
    if (top == size.height) {
        return {0, 0, 1, 1, {}};
    }
    return {left, top, right - left, bottom - top, {}};
}

// The region's rows, each after its filter byte (none), compressed; where
// `unchanged` is an index, a pixel as the frame before has it is that index,
// which shows the frame before through: long runs of it take few bytes.
Outcome<> compress(Region& region, const Frame& frame, const Frame* before, const Size& size,
                   int unchanged) {
    const std::size_t row_bytes = std::size_t{region.width} * frame.pixel_bytes;
    std::string rows;
    rows.reserve((row_bytes + 1) * region.height);
    for (std::uint32_t y = region.y; y < region.y + region.height; ++y) {
        rows += '\0';
        const std::size_t start = (std::size_t{y} * size.width + region.x) * frame.pixel_bytes;
        rows.append(frame.pixels, start, row_bytes);
        if (before != nullptr && unchanged >= 0) {
            char* row = rows.data() + rows.size() - row_bytes;
            const char* old = before->pixels.data() + start;
            for (std::size_t x = 0; x < row_bytes; ++x) {
                row[x] = row[x] == old[x] ? static_cast<char>(unchanged) : row[x];
            }
        }
    }
    uLongf bound = compressBound(static_cast<uLong>(rows.size()));
    region.data.resize(bound);
    if (compress2(reinterpret_cast<Bytef*>(region.data.data()), &bound,
                  reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                  ZLIB_LEVEL) != Z_OK) {
        return Refusal{"cannot make the animation: out of memory"};
    }
    region.data.resize(bound);
    return {};
}

void put_u32(std::string& out, std::uint32_t value) {
    out += {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// PNG's chunks, written as they come.
class ChunkWriter {
  public:
    explicit ChunkWriter(std::FILE* stream) : stream_(stream) {}

    void chunk(const char* type, std::string_view data) {
        std::string head;
        put_u32(head, static_cast<std::uint32_t>(data.size()));
        head.append(type, 4);
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
        crc =
            crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        std::string tail;
        put_u32(tail, static_cast<std::uint32_t>(crc));
        written_ =
            written_ && std::fwrite(head.data(), 1, head.size(), stream_) == head.size() &&
            (data.empty() || std::fwrite(data.data(), 1, data.size(), stream_) == data.size()) &&
            std::fwrite(tail.data(), 1, tail.size(), stream_) == tail.size();
    }
    // The next of the numbers that order an animation's chunks.
    std::uint32_t sequence() { return sequence_++; }
    [[nodiscard]] bool written() const { return written_; }

  private:
    std::FILE* stream_;
    std::uint32_t sequence_ = 0;
    bool written_ = true;
};

void write_head(ChunkWriter& png, const Survey& survey, std::size_t frames) {
    std::string header;
    put_u32(header, survey.size.width);
    put_u32(header, survey.size.height);
    header += {8, static_cast<char>(survey.palette.empty() ? 2 : 3), 0, 0, 0};
    std::string control;
    put_u32(control, static_cast<std::uint32_t>(frames));
    put_u32(control, 0);  // played over and over
    std::string palette;
    for (const std::uint32_t color : survey.palette) {
        palette += {static_cast<char>(color >> 16), static_cast<char>(color >> 8),
                    static_cast<char>(color)};
    }
    png.chunk("IHDR", header);
    png.chunk("acTL", control);
    if (!palette.empty()) {
        // One more entry, clear, where the palette has room: what a frame
        // leaves as the one before had it.
        std::string clear(survey.palette.size(), '\xff');
        if (survey.palette.size() < MOST_PALETTE) {
            palette.append(3, '\0');
            clear += '\0';
        }
        png.chunk("PLTE", palette);
        if (survey.palette.size() < MOST_PALETTE) {
            png.chunk("tRNS", clear);
        }
    }
}

// The palette's clear index, -1 where there is none.
int unchanged_index(const Survey& survey) {
    return !survey.palette.empty() && survey.palette.size() < MOST_PALETTE
               ? static_cast<int>(survey.palette.size())
               : -1;
}

void write_frame(ChunkWriter& png, const Region& region, unsigned rate, bool first, bool over) {
    std::string control;
    put_u32(control, png.sequence());
    put_u32(control, region.width);
    put_u32(control, region.height);
    put_u32(control, region.x);
    put_u32(control, region.y);
    // Shown 1/rate s; nothing disposed; laid over the frame before where it
    // shows that one through, else in its place.
    control += {0,
                1,
                static_cast<char>(rate >> 8),
                static_cast<char>(rate & 255),
                0,
                static_cast<char>(over ? 1 : 0)};
    png.chunk("fcTL", control);
    for (std::size_t at = 0; at < region.data.size() || at == 0; at += CHUNK_BYTES) {
        const std::string_view piece =
            std::string_view(region.data)
                .substr(at, std::min(CHUNK_BYTES, region.data.size() - at));
        if (first) {
            png.chunk("IDAT", piece);
        } else {
            std::string data;
            put_u32(data, png.sequence());
            data.append(piece);
            png.chunk("fdAT", data);
        }
    }
}

}  // namespace

Outcome<> make_animation(const AnimationAsked& asked) {
    const char* path = asked.file;
    std::optional<OutputPath> output;
    for (const char* frame : asked.frames) {
        Expected<OutputPath> found = OutputPath::find_apart_from(path, frame);
        if (!found) {
            return Refusal{"cannot save to " + quoted_name(path) + ": " + found.error().reason};
        }
        output.emplace(std::move(*found));
    }
    const Outcome<Survey> surveyed = survey(asked.frames);
    if (!surveyed) {
        return surveyed.error();
    }
    ReplacementFile file(*output);
    if (Expected<void> opened = file.open(); !opened) {
        return Refusal{"cannot save to " + quoted_name(path) + ": " + opened.error().reason};
    }
    ChunkWriter png(file.stream());
    static constexpr char SIGNATURE[] = "\x89PNG\r\n\x1a\n";
    const bool signed_ = std::fwrite(SIGNATURE, 1, 8, file.stream()) == 8;
    write_head(png, *surveyed, asked.frames.size());

    const std::size_t frame_bytes = std::size_t{surveyed->size.width} * surveyed->size.height *
                                    (surveyed->palette.empty() ? 3 : 1);
    const std::size_t batch = std::clamp<std::size_t>(
        FRAMES_BYTES / std::max<std::size_t>(frame_bytes, 1), 2, std::max(2U, usable_cpus()));
    std::optional<Frame> before;
    for (std::size_t first = 0; first < asked.frames.size(); first += batch) {
        const std::size_t last = std::min(first + batch, asked.frames.size());
        std::vector<Frame> frames(last - first);
        std::vector<Region> regions(last - first);
        Outcome<> read = each_frame(first, last, [&](std::size_t at) -> Outcome<> {
            Outcome<Frame> frame = stored_frame(asked.frames[at], *surveyed);
            if (!frame) {
                return frame.error();
            }
            frames[at - first] = std::move(*frame);
            return {};
        });
        if (!read) {
            return read.error();
        }
        Outcome<> made = each_frame(first, last, [&](std::size_t at) -> Outcome<> {
            const std::size_t here = at - first;
            const Frame* previous = before ? &*before : nullptr;
            if (here > 0) {
                previous = &frames[here - 1];
            }
            regions[here] = changed_box(frames[here], previous, surveyed->size);
            return compress(regions[here], frames[here], previous, surveyed->size,
                            unchanged_index(*surveyed));
        });
        if (!made) {
            return made.error();
        }
        for (std::size_t at = first; at < last; ++at) {
            write_frame(png, regions[at - first], asked.rate, at == 0,
                        at > 0 && unchanged_index(*surveyed) >= 0);
        }
        before = std::move(frames.back());
    }
    png.chunk("IEND", {});
    if (!signed_ || !png.written()) {
        return Refusal{"cannot save to " + quoted_name(path) + ": " + std::strerror(errno)};
    }
    if (Expected<void> committed = file.commit(); !committed) {
        return Refusal{"cannot save to " + quoted_name(path) + ": " + committed.error().reason};
    }
    return {};
}
