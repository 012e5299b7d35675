#include "tessera-view/pyramid/tile_png.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <new>

namespace {

constexpr int ZLIB_LEVEL = 6;
constexpr png_uint_32 PIXELS_PER_METER = 1000;

// What the callbacks below share with the encoder, through libpng's pointers.
struct Written {
    std::string* png;
    std::string* why;
};

void append(png_structp png, png_bytep data, png_size_t size) {
    auto* written = static_cast<Written*>(png_get_io_ptr(png));
    try {
        written->png->append(reinterpret_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");  // never a C++ exception through libpng
    }
}

void nothing_to_flush(png_structp /*png*/) {}

void failed(png_structp png, png_const_charp message) {
    auto* written = static_cast<Written*>(png_get_error_ptr(png));
    try {
        *written->why = message;
    } catch (const std::bad_alloc&) {
        written->why->clear();
    }
    png_longjmp(png, 1);
}

void warned(png_structp /*png*/, png_const_charp /*message*/) {}

}  // namespace

// Only plain values live across the setjmp: libpng's longjmp skips every destructor.
bool encode_tile(const unsigned char* const* rows, bool gray, std::string& png, std::string& why) {
    png.clear();
    Written written{&png, &why};
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &written, failed, warned);
    if (writer == nullptr) {
        why = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(writer);
    // NOLINTNEXTLINE(cert-err52-cpp): libpng tells its errors by longjmp
    if (info == nullptr || setjmp(png_jmpbuf(writer)) != 0) {
        png_destroy_write_struct(&writer, &info);
        if (why.empty()) {
            why = "out of memory";
        }
        return false;
    }
    png_set_write_fn(writer, &written, append, nothing_to_flush);
    png_set_compression_level(writer, ZLIB_LEVEL);
    png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(writer, info, TILE_SIDE, TILE_SIDE, 8,
                 gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_pHYs(writer, info, PIXELS_PER_METER, PIXELS_PER_METER, PNG_RESOLUTION_METER);
    png_write_info(writer, info);
    // libpng reads the rows only; its interface predates const.
    png_write_image(writer,
                    const_cast<png_bytepp>(rows));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    png_write_end(writer, info);
    png_destroy_write_struct(&writer, &info);
    return true;
}

std::string tile_encoder_version() {
    return std::string("libpng ") + png_get_libpng_ver(nullptr) + ", zlib " + zlibVersion();
}
