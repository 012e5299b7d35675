#include "render/draw_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "grid/grid_stream.h"
#include "picture/picture_size.h"
#include "render/draw_grid.h"
#include "render/draw_stream.h"

namespace {

// One more byte than the longest key: a cell cut to that many matches no rule.
std::size_t cell_bytes_kept(const ColorRuleTable& table) {
    std::size_t longest = 0;
    for (const auto& [key, color] : table) {
        longest = std::max(longest, key.size());
    }
    // Keys "a" and "abc" give 4; an empty table gives 1.
    return longest + 1;
}

}  // namespace

Expected<CountedFile> count_file(const InputFile& input, const ColorRuleTable& table,
                                 Progress* progress) {
    GridFile file(input.fd(), input.size(), threads_for(input.size()), cell_bytes_kept(table));
    std::atomic<std::uint64_t>* bytes_counted = nullptr;
    if (progress != nullptr) {
        progress->begin(Progress::Phase::counting, input.size());
        bytes_counted = &progress->done;
    }
    if (Expected<void> read = file.count(bytes_counted); !read) {
        return read.error();
    }
    return CountedFile(std::move(file));
}

Expected<Picture> draw_file(const CountedFile& counted, const ColorRuleTable& table,
                            Progress* progress) {
    const GridFile& file = counted.file();
    Expected<Picture> picture = Picture::allocate(static_cast<std::uint32_t>(file.width()),
                                                  static_cast<std::uint32_t>(file.height()));
    if (!picture) {
        return picture;
    }
    if (progress != nullptr) {
        progress->shape.width_line_ends_in_comma = file.width_line_ends_in_comma();
        progress->shape.width_line_past_one_byte = file.width_line_bytes() > 1;
        progress->shape.ends_in_line_feed = file.ends_in_line_feed();
        progress->begin(Progress::Phase::drawing, file.height());
    }
    if (Expected<void> drawn = draw_grid_file(file, table, picture->bitmap(), progress); !drawn) {
        return drawn.error();
    }
    return picture;
}

Expected<Picture> draw_stream_input(const InputFile& input, const ColorRuleTable& table,
                                    std::uint64_t available, const PictureCheck& check,
                                    Progress* progress) {
    const int fd = input.fd();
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
    const auto wide_enough = [&](std::uint64_t cells) {
        return check({cells, 1, true, true}, available);
    };
    if (Expected<void> read = stream.read_width(wide_enough); !read) {
        return read.error();
    }
    const std::uint64_t width = stream.width();
    if (Expected<void> fits = check({width, 0, false, true}, available); !fits) {
        return fits.error();
    }
    const std::uint64_t pitch = pitch_of(width);
    // What the rest of the reading takes of the memory: a block in the hands
    // of each thread.
    const unsigned threads = usable_cpus();
    const unsigned drawers = std::max(threads, 2U) - 1;
    const std::uint64_t held = std::uint64_t{drawers + 2} * GridStream::BLOCK_SIZE;
    const std::uint64_t for_pixels = available - std::min(available, held);
    PixelMemory memory;
    RowPainter painter(table, static_cast<std::uint32_t>(width), static_cast<unsigned>(pitch));
    if (progress != nullptr) {
        progress->shape.width_line_ends_in_comma = stream.width_line_ends_in_comma();
        progress->shape.width_line_past_one_byte = stream.width_line_bytes() > 1;
    }
    painter.report_to(progress);
    const Expected<std::uint64_t> rows = draw_stream(
        stream, painter, memory, pitch, std::min<std::uint64_t>(for_pixels / pitch, INT_MAX),
        drawers, [&](std::uint64_t rows_so_far) -> Expected<void> {
            return check({width, rows_so_far, false, true}, for_pixels);
        });
    if (!rows) {
        return rows.error();
    }
    const std::uint64_t height = *rows;
    if (progress != nullptr) {
        progress->shape.ends_in_line_feed = stream.ends_in_line_feed();
    }
    if (Expected<void> fits = check({width, height}, for_pixels); !fits) {
        return fits.error();
    }
    turn_upside_down(memory, pitch, height, threads);
    memory.shrink(static_cast<std::size_t>(pitch * height));
    return Picture::wrap(std::move(memory), static_cast<std::uint32_t>(width),
                         static_cast<std::uint32_t>(height));
}
