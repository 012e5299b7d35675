#include "render/render_grid_image.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "grid/cell_grid.h"
#include "render/draw_grid.h"
#include "render/picture_size.h"
#include "render/save_image.h"

namespace {

constexpr const char* COULD_NOT_SAVE = "Could not save image.\n";

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

bool report_unreadable(const char* input_path, int error) {
    std::cerr << "Cannot read input file '" << input_path << "': " << std::strerror(error) << ".\n";
    return false;
}

// Null when the library cannot or will not hold a picture of the grid's size.
Bitmap allocate_picture(const CellGrid& grid) {
    if (!fits_library_size(grid.width, grid.height) ||
        !fits_physical_memory(grid.width, grid.height)) {
        return nullptr;
    }
    return Bitmap(FreeImage_Allocate(static_cast<int>(grid.width), static_cast<int>(grid.height),
                                     24, 0, 0, 0));
}

}  // namespace

bool render_grid_image(const char* input_path, const char* output_path,
                       const ColorRuleTable& table) {
    std::ifstream input(input_path);
    if (!input.is_open()) {
        return report_unreadable(input_path, errno);
    }

    Bitmap bitmap;
    {
        // The grid goes as soon as it is drawn, so it never shares memory with the save.
        errno = 0;
        const CellGrid grid = read_cell_grid(input);
        if (input.bad()) {
            return report_unreadable(input_path, errno != 0 ? errno : EIO);
        }
        if (grid.height == 0) {
            std::cerr << COULD_NOT_SAVE;
            return false;
        }
        bitmap = allocate_picture(grid);
        if (bitmap == nullptr) {
            std::cerr << "Cannot make a picture of " << grid.width << " x " << grid.height
                      << " pixels.\n"
                      << COULD_NOT_SAVE;
            return false;
        }
        draw_grid(grid, table, bitmap.get());
    }

    if (!save_image(bitmap.get(), output_path)) {
        std::cerr << COULD_NOT_SAVE;
        return false;
    }
    return true;
}
