#include "render/render_grid_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "base/shown_text.h"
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

// Whether FreeImage and the format of `output_path` can take a picture of
// `size`; a side known only in part is the least it can be.
Expected<void> check_fits(const char* input_path, const char* output_path, PictureSize size) {
    if (size.height == 0 && !size.at_least_height) {
        return Failure::picture(size, std::string("'")
                                          .append(shown_text(input_path))
                                          .append("' has no rows after its width line"));
    }
    size.height = std::max<std::uint64_t>(size.height, 1);  // the least any picture can be
    if (Expected<void> fits = check_size(size); !fits) {
        return fits;
    }
    return check_format_holds(output_path, size);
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
Expected<Picture> draw_regular_file(const char* input_path, const char* output_path, int fd,
                                    std::uint64_t size, const ColorRuleTable& table,
                                    Progress* progress) {
    GridFile file(fd, size, threads_for(size), cell_bytes_kept(table));
    std::vector<Expected<void>> counted(file.parts());
    std::atomic<std::uint64_t>* bytes_counted = nullptr;
    if (progress != nullptr) {
        progress->begin(Progress::Phase::counting, size);
        bytes_counted = &progress->done;
    }
    run_parts(file.parts(),
              [&](unsigned part) { counted[part] = file.count_part(part, bytes_counted); });
    counted.push_back(file.finish_count());
    if (Expected<void> read = first_failure(counted); !read) {
        return read.error();
    }

    const PictureSize picture_size{file.width(), file.height()};
    if (Expected<void> fits = check_fits(input_path, output_path, picture_size); !fits) {
        return fits.error();
    }
    if (Expected<void> held =
            check_memory(picture_size, memory_available(), save_memory(output_path));
        !held) {
        return held.error();
    }
    Expected<Picture> picture = Picture::allocate(static_cast<std::uint32_t>(file.width()),
                                                  static_cast<std::uint32_t>(file.height()));
    if (!picture) {
        return picture;
    }
    if (progress != nullptr) {
        progress->begin(Progress::Phase::drawing, file.height());
    }
    if (Expected<void> drawn = draw_grid_file(file, table, picture->bitmap(), progress); !drawn) {
        return drawn.error();
    }
    return picture;
}

// Input that cannot be read twice (a pipe, a FIFO, a device) is read once and
// drawn as it arrives, and stops as soon as its rows are too many a picture.
Expected<Picture> draw_stream_input(const char* input_path, const char* output_path, int fd,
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
    if (Expected<void> read = stream.read_width([&](std::uint64_t cells) {
            return check_fits(input_path, output_path, {cells, 1, true, true});
        });
        !read) {
        return read.error();
    }
    const std::uint64_t width = stream.width();
    if (Expected<void> fits = check_fits(input_path, output_path, {width, 0, false, true}); !fits) {
        return fits.error();
    }
    const std::uint64_t pitch = pitch_of(width);
    // The memory this process can have now, less what the rest of the reading
    // takes: a block in the hands of each thread.
    const unsigned threads = usable_cpus();
    const unsigned drawers = std::max(threads, 2U) - 1;
    const std::uint64_t held = std::uint64_t{drawers + 2} * GridStream::BLOCK_SIZE;
    const std::uint64_t available = memory_available();
    const std::uint64_t for_pixels = available - std::min(available, held);
    const SaveMemory saving = save_memory(output_path);
    // The rows that fit, with what their save takes.
    const std::uint64_t most_rows = for_pixels / memory_needed({width, 1}, saving.bytes_per_pixel);
    PixelMemory memory;
    RowPainter painter(table, static_cast<std::uint32_t>(width), static_cast<unsigned>(pitch));
    painter.report_to(progress);
    const Expected<std::uint64_t> rows = draw_stream(
        stream, painter, memory, pitch, std::min<std::uint64_t>(most_rows, INT_MAX), drawers,
        [&](std::uint64_t rows_so_far) -> Expected<void> {
            const PictureSize so_far{width, rows_so_far, false, true};
            if (Expected<void> fits = check_fits(input_path, output_path, so_far); !fits) {
                return fits;
            }
            return check_memory(so_far, for_pixels, saving);
        });
    if (!rows) {
        return rows.error();
    }
    const std::uint64_t height = *rows;
    if (Expected<void> fits = check_fits(input_path, output_path, {width, height}); !fits) {
        return fits.error();
    }
    turn_upside_down(memory, pitch, height, threads);
    memory.shrink(static_cast<std::size_t>(pitch * height));
    return Picture::wrap(std::move(memory), static_cast<std::uint32_t>(width),
                         static_cast<std::uint32_t>(height));
}

}  // namespace

Expected<void> render_grid_image(const char* input_path, const char* output_path,
                                 const ColorRuleTable& table, Progress* progress) {
    InputFile input(input_path);
    struct stat status = {};
    if (input.fd() < 0 || fstat(input.fd(), &status) != 0) {
        return Failure::input(std::strerror(errno));
    }
    const Expected<Picture> picture =
        S_ISREG(status.st_mode)
            ? draw_regular_file(input_path, output_path, input.fd(),
                                static_cast<std::uint64_t>(status.st_size), table, progress)
            : draw_stream_input(input_path, output_path, input.fd(), table, progress);
    if (!picture) {
        return picture.error();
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
    return save_image(picture->bitmap(), output_path, written);
}
