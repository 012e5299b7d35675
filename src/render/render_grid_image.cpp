#include "render/render_grid_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "grid/cell_grid.h"
#include "grid/grid_file.h"
#include "grid/grid_stream.h"
#include "render/draw_grid.h"
#include "render/draw_stream.h"
#include "render/parallel.h"
#include "render/picture.h"
#include "render/picture_size.h"
#include "save/output_format.h"
#include "save/save_image.h"

namespace {

class InputFile {
  public:
    explicit InputFile(const char* path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {}
    ~InputFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    [[nodiscard]] int fd() const { return fd_; }

  private:
    int fd_;
};

bool report_unreadable(const char* input_path, int error) {
    std::cerr << "Cannot read input file '" << input_path << "': " << std::strerror(error) << ".\n";
    return false;
}

bool report_failed_read(const char* input_path, const GridFile::Status& status) {
    if (status.changed) {
        std::cerr << "Cannot read input file '" << input_path
                  << "': it changed while it was being read.\n";
        return false;
    }
    return report_unreadable(input_path, status.error);
}

// What is known of a side: all of it, or, while the input is read, at least this.
std::string side_text(std::uint64_t side, bool at_least) {
    return (at_least ? "at least " : "") + std::to_string(side);
}

void refuse_picture(const std::string& width, const std::string& height, const std::string& why) {
    std::cerr << "Cannot make a picture of " << width << " x " << height << " pixels: " << why
              << ".\n"
              << COULD_NOT_SAVE;
}

// Whether FreeImage and the format of `output_path` can take a picture of this
// size; if not, says why. A side that is `at_least` is what has been read so far.
bool size_fits(const char* input_path, const char* output_path, std::uint64_t width,
               std::uint64_t height, bool at_least_height = false, bool at_least_width = false) {
    if (height == 0 && !at_least_height) {
        refuse_picture(side_text(width, at_least_width), "0",
                       std::string("'") + input_path + "' has no rows after its width line");
        return false;
    }
    height = std::max<std::uint64_t>(height, 1);  // the least any picture can be
    const std::string width_text = side_text(width, at_least_width);
    const std::string height_text = side_text(height, at_least_height);
    if (const std::string why = why_size_overflows(width, height); !why.empty()) {
        refuse_picture(width_text, height_text, why);
        return false;
    }
    if (const std::string why =
            why_format_cannot_hold(output_path, width, height, at_least_height, at_least_width);
        !why.empty()) {
        std::cerr << "Cannot save to '" << output_path << "': " << why << ".\n" << COULD_NOT_SAVE;
        return false;
    }
    return true;
}

// Whether `available` bytes hold the picture; if not, says so.
bool memory_holds(std::uint64_t width, std::uint64_t height, std::uint64_t available,
                  bool at_least_height = false) {
    const std::string why = why_memory_is_short(pitch_of(width) * height, available);
    if (!why.empty()) {
        refuse_picture(std::to_string(width), side_text(height, at_least_height), why);
    }
    return why.empty();
}

// Empty, with the reason told, when the memory for the picture cannot be had.
std::optional<Picture> allocate_picture(std::uint64_t width, std::uint64_t height) {
    std::optional<Picture> picture =
        Picture::allocate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (!picture) {
        refuse_picture(std::to_string(width), std::to_string(height), std::strerror(ENOMEM));
    }
    return picture;
}

// One more byte than the longest key: a cell cut to that many matches no rule.
std::size_t cell_bytes_kept(const ColorRuleTable& table) {
    std::size_t longest = 0;
    for (const auto& [key, color] : table) {
        longest = std::max(longest, key.size());
    }
    return longest + 1;
}

// A regular file is read twice, so that it is never held whole: once to
// count its lines, once to draw each row as it comes.
std::optional<Picture> draw_regular_file(const char* input_path, const char* output_path, int fd,
                                         std::uint64_t size, const ColorRuleTable& table,
                                         Progress* progress) {
    GridFile file(fd, size, threads_for(size), cell_bytes_kept(table));
    std::vector<GridFile::Status> counted(file.parts());
    std::atomic<std::uint64_t>* bytes_counted = nullptr;
    if (progress != nullptr) {
        progress->begin(Progress::Phase::counting, size);
        bytes_counted = &progress->done;
    }
    run_parts(file.parts(),
              [&](unsigned part) { counted[part] = file.count_part(part, bytes_counted); });
    counted.push_back(file.finish_count());
    for (const GridFile::Status& status : counted) {
        if (!status.ok()) {
            report_failed_read(input_path, status);
            return std::nullopt;
        }
    }

    if (!size_fits(input_path, output_path, file.width(), file.height()) ||
        !memory_holds(file.width(), file.height(), memory_available())) {
        return std::nullopt;
    }
    std::optional<Picture> picture = allocate_picture(file.width(), file.height());
    if (picture) {
        if (progress != nullptr) {
            progress->begin(Progress::Phase::drawing, file.height());
        }
        if (const GridFile::Status drawn = draw_grid_file(file, table, picture->bitmap(), progress);
            !drawn.ok()) {
            report_failed_read(input_path, drawn);
            return std::nullopt;
        }
    }
    return picture;
}

// Input that cannot be read twice (a pipe, a FIFO, a device) is read once and
// drawn as it arrives, and stops as soon as its rows are too many a picture.
std::optional<Picture> draw_stream_input(const char* input_path, const char* output_path, int fd,
                                         const ColorRuleTable& table, Progress* progress) {
    // A pipe as large as a block, where the system allows it: a sixteenth of
    // the switches between writer and reader.
    (void)fcntl(fd, F_SETPIPE_SZ, static_cast<int>(GridStream::BLOCK_SIZE));
    if (progress != nullptr) {
        progress->begin(Progress::Phase::reading);
    }
    GridStream stream(
        [fd, progress](char* buffer, std::size_t size) {
            const ssize_t got = read(fd, buffer, size);
            if (progress != nullptr && got > 0) {
                progress->add(static_cast<std::uint64_t>(got));
            }
            return got;
        },
        cell_bytes_kept(table));
    // A width line without end is refused as soon as it is too wide a picture.
    if (!stream.read_width([&](std::uint64_t cells) {
            return size_fits(input_path, output_path, cells, 1, true, true);
        })) {
        if (stream.error() != 0) {
            report_unreadable(input_path, stream.error());
        }
        return std::nullopt;
    }
    const std::uint64_t width = stream.width();
    if (!size_fits(input_path, output_path, width, 0, true)) {
        return std::nullopt;
    }
    const std::uint64_t pitch = pitch_of(width);
    // The memory this process can have now, less what the rest of the reading
    // takes: a block in the hands of each thread.
    const unsigned threads = usable_cpus();
    const unsigned drawers = std::max(threads, 2U) - 1;
    const std::uint64_t held = std::uint64_t{drawers + 2} * GridStream::BLOCK_SIZE;
    const std::uint64_t available = memory_available();
    const std::uint64_t for_pixels = available - std::min(available, held);
    PixelMemory memory;
    RowPainter painter(table, static_cast<std::uint32_t>(width), static_cast<unsigned>(pitch));
    painter.report_to(progress);
    std::uint64_t rows = 0;
    const StreamEnd end = draw_stream(
        stream, painter, memory, pitch, std::min<std::uint64_t>(for_pixels / pitch, INT_MAX),
        drawers,
        [&](std::uint64_t rows_so_far) {
            return size_fits(input_path, output_path, width, rows_so_far, true);
        },
        rows);
    if (end == StreamEnd::read_failed) {
        report_unreadable(input_path, stream.error());
    }
    if (end == StreamEnd::out_of_memory) {
        (void)memory_holds(width, rows, for_pixels, true);
    }
    if (end != StreamEnd::whole) {
        return std::nullopt;
    }
    const std::uint64_t height = rows;
    if (!size_fits(input_path, output_path, width, height)) {
        return std::nullopt;
    }
    turn_upside_down(memory, pitch, height, threads);
    memory.shrink(static_cast<std::size_t>(pitch * height));
    std::optional<Picture> picture = Picture::wrap(
        std::move(memory), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (!picture) {
        refuse_picture(std::to_string(width), std::to_string(height), std::strerror(ENOMEM));
    }
    return picture;
}

}  // namespace

bool render_grid_image(const char* input_path, const char* output_path, const ColorRuleTable& table,
                       Progress* progress) {
    InputFile input(input_path);
    struct stat status {};
    if (input.fd() < 0 || fstat(input.fd(), &status) != 0) {
        return report_unreadable(input_path, errno);
    }
    const std::optional<Picture> picture =
        S_ISREG(status.st_mode)
            ? draw_regular_file(input_path, output_path, input.fd(),
                                static_cast<std::uint64_t>(status.st_size), table, progress)
            : draw_stream_input(input_path, output_path, input.fd(), table, progress);
    if (!picture) {
        return false;
    }
    std::atomic<std::uint64_t>* written = nullptr;
    if (progress != nullptr) {
        const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(output_path);
        progress->format.store(FreeImage_GetFormatFromFIF(format), std::memory_order_relaxed);
        progress->begin(Progress::Phase::saving,
                        uncompressed_file_bytes(output_path, FreeImage_GetWidth(picture->bitmap()),
                                                FreeImage_GetHeight(picture->bitmap())));
        written = &progress->done;
    }
    if (!save_image(picture->bitmap(), output_path, written)) {
        std::cerr << COULD_NOT_SAVE;
        return false;
    }
    return true;
}
