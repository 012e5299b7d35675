#include "render/render_grid_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <istream>
#include <optional>
#include <string>
#include <utility>

#include "grid/cell_grid.h"
#include "grid/grid_file.h"
#include "render/draw_grid.h"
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
    int release() { return std::exchange(fd_, -1); }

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

void refuse_picture(std::uint64_t width, const std::string& height, const std::string& why) {
    std::cerr << "Cannot make a picture of " << width << " x " << height << " pixels: " << why
              << ".\n"
              << COULD_NOT_SAVE;
}

// Whether a picture of this size can be made and saved to `output_path`; if
// not, says why. A height that is `at_least` is the rows read so far.
bool size_is_possible(const char* input_path, const char* output_path, std::uint64_t width,
                      std::uint64_t height, bool at_least = false) {
    const std::string height_text = (at_least ? "at least " : "") + std::to_string(height);
    if (height == 0) {
        if (!at_least) {
            refuse_picture(width, height_text,
                           std::string("'") + input_path + "' has no rows after its width line");
            return false;
        }
        height = 1;  // the least any picture can be
    }
    if (const std::string why = why_size_overflows(width, height); !why.empty()) {
        refuse_picture(width, height_text, why);
        return false;
    }
    if (const std::string why = why_format_cannot_hold(output_path, width, height, at_least);
        !why.empty()) {
        std::cerr << "Cannot save to '" << output_path << "': " << why << ".\n" << COULD_NOT_SAVE;
        return false;
    }
    if (const std::string why = why_memory_is_short(pitch_of(width) * height, memory_available());
        !why.empty()) {
        refuse_picture(width, height_text, why);
        return false;
    }
    return true;
}

// Empty, with the reason told, when the memory for the picture cannot be had.
std::optional<Picture> allocate_picture(std::uint64_t width, std::uint64_t height) {
    std::optional<Picture> picture =
        Picture::allocate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (!picture) {
        refuse_picture(width, std::to_string(height), std::strerror(ENOMEM));
    }
    return picture;
}

// A regular file is read twice, so that it is never held whole: once to
// count its lines, once to draw each row as it comes.
std::optional<Picture> draw_regular_file(const char* input_path, const char* output_path, int fd,
                                         std::uint64_t size, const ColorRuleTable& table) {
    GridFile file(fd, size, threads_for(size));
    std::vector<GridFile::Status> counted(file.parts());
    run_parts(file.parts(), [&](unsigned part) { counted[part] = file.count_part(part); });
    counted.push_back(file.finish_count());
    for (const GridFile::Status& status : counted) {
        if (!status.ok()) {
            report_failed_read(input_path, status);
            return std::nullopt;
        }
    }

    if (!size_is_possible(input_path, output_path, file.width(), file.height())) {
        return std::nullopt;
    }
    std::optional<Picture> picture = allocate_picture(file.width(), file.height());
    if (picture) {
        if (const GridFile::Status drawn = draw_grid_file(file, table, picture->bitmap());
            !drawn.ok()) {
            report_failed_read(input_path, drawn);
            return std::nullopt;
        }
    }
    return picture;
}

// Input that cannot be read twice (a pipe, a FIFO, a device) is read once and
// held, and stops as soon as what it has read is too large a picture.
std::optional<Picture> draw_stream(const char* input_path, const char* output_path, int fd,
                                   const ColorRuleTable& table) {
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::in);
    std::istream input(&buffer);
    errno = 0;
    bool refused = false;
    const CellGrid grid =
        read_cell_grid(input, READ_BLOCK_SIZE, [&](std::uint32_t width, std::size_t rows) {
            // A failed read's errno, which its reason is told by, outlives the check.
            const int read_errno = errno;
            refused = !size_is_possible(input_path, output_path, width, rows, true);
            errno = read_errno;
            return !refused;
        });
    if (refused) {
        return std::nullopt;
    }
    if (input.bad()) {
        report_unreadable(input_path, errno != 0 ? errno : EIO);
        return std::nullopt;
    }
    if (!size_is_possible(input_path, output_path, grid.width, grid.height)) {
        return std::nullopt;
    }
    std::optional<Picture> picture = allocate_picture(grid.width, grid.height);
    if (picture) {
        std::uint64_t held = 0;
        for (const CellRow& row : grid.rows) {
            held += row.line().size() + 1;
        }
        draw_grid(grid, table, picture->bitmap(), threads_for(held));
    }
    return picture;
}

}  // namespace

bool render_grid_image(const char* input_path, const char* output_path,
                       const ColorRuleTable& table) {
    InputFile input(input_path);
    struct stat status {};
    if (input.fd() < 0 || fstat(input.fd(), &status) != 0) {
        return report_unreadable(input_path, errno);
    }
    const std::optional<Picture> picture =
        S_ISREG(status.st_mode)
            ? draw_regular_file(input_path, output_path, input.fd(),
                                static_cast<std::uint64_t>(status.st_size), table)
            : draw_stream(input_path, output_path, input.release(), table);
    if (!picture) {
        return false;
    }
    if (!save_image(picture->bitmap(), output_path)) {
        std::cerr << COULD_NOT_SAVE;
        return false;
    }
    return true;
}
