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
#include <utility>

#include "grid/cell_grid.h"
#include "grid/grid_file.h"
#include "render/draw_grid.h"
#include "render/parallel.h"
#include "render/picture.h"
#include "render/save_image.h"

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

// Empty, with the reason told, when no picture of this size can be drawn.
std::optional<Picture> allocate_picture(std::uint32_t width, std::uint32_t height) {
    if (height == 0) {
        std::cerr << COULD_NOT_SAVE;
        return std::nullopt;
    }
    std::optional<Picture> picture = Picture::allocate(width, height);
    if (!picture) {
        std::cerr << "Cannot make a picture of " << width << " x " << height << " pixels.\n"
                  << COULD_NOT_SAVE;
    }
    return picture;
}

// A regular file is read twice, so that it is never held whole: once to
// count its lines, once to draw each row as it comes.
std::optional<Picture> draw_regular_file(const char* input_path, int fd, std::uint64_t size,
                                         const ColorRuleTable& table) {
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

// Input that cannot be read twice (a pipe, a FIFO, a device) is read once and held.
std::optional<Picture> draw_stream(const char* input_path, int fd, const ColorRuleTable& table) {
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::in);
    std::istream input(&buffer);
    errno = 0;
    const CellGrid grid = read_cell_grid(input);
    if (input.bad()) {
        report_unreadable(input_path, errno != 0 ? errno : EIO);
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
            ? draw_regular_file(input_path, input.fd(), static_cast<std::uint64_t>(status.st_size),
                                table)
            : draw_stream(input_path, input.release(), table);
    if (!picture) {
        return false;
    }
    if (!save_image(picture->bitmap(), output_path)) {
        std::cerr << COULD_NOT_SAVE;
        return false;
    }
    return true;
}
