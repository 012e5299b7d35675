// The least time a FreeImage-based tool needs for a picture:
//   floor_save PICTURE GRID OUTPUT
// decodes PICTURE into memory (not timed), then times reading GRID into memory,
// and allocating a bitmap, copying the picture's scan lines in and saving it to
// OUTPUT with default options. Prints "<read seconds> <save seconds>".
#include <FreeImage.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::cerr << "usage: floor_save PICTURE GRID OUTPUT\n";
        return 2;
    }
    FreeImage_Initialise(TRUE);
    FIBITMAP* decoded = FreeImage_Load(FreeImage_GetFileType(argv[1], 0), argv[1], 0);
    if (decoded == nullptr || FreeImage_GetBPP(decoded) != 24) {
        std::cerr << "floor_save: " << argv[1] << " is no 24-bit picture\n";
        return 1;
    }
    const unsigned width = FreeImage_GetWidth(decoded);
    const unsigned height = FreeImage_GetHeight(decoded);
    const std::size_t line_bytes = std::size_t{width} * 3;
    std::vector<BYTE> pixels(line_bytes * height);
    for (unsigned y = 0; y < height; ++y) {
        std::memcpy(&pixels[y * line_bytes], FreeImage_GetScanLine(decoded, static_cast<int>(y)),
                    line_bytes);
    }
    FreeImage_Unload(decoded);

    auto start = std::chrono::steady_clock::now();
    {
        const std::size_t size = std::filesystem::file_size(argv[2]);
        std::ifstream grid(argv[2], std::ios::binary);
        auto bytes = std::make_unique_for_overwrite<char[]>(size);
        grid.read(bytes.get(), static_cast<std::streamsize>(size));
    }
    const double read_seconds = seconds_since(start);

    start = std::chrono::steady_clock::now();
    FIBITMAP* bitmap =
        FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 24, 0, 0, 0);
    for (unsigned y = 0; y < height; ++y) {
        std::memcpy(FreeImage_GetScanLine(bitmap, static_cast<int>(y)), &pixels[y * line_bytes],
                    line_bytes);
    }
    const BOOL saved = FreeImage_Save(FreeImage_GetFIFFromFilename(argv[3]), bitmap, argv[3], 0);
    FreeImage_Unload(bitmap);
    const double save_seconds = seconds_since(start);

    FreeImage_DeInitialise();
    if (saved != TRUE) {
        std::cerr << "floor_save: could not save " << argv[3] << '\n';
        return 1;
    }
    std::printf("%.6f %.6f\n", read_seconds, save_seconds);
}
