#include "tessera-view/pyramid/tile_png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <new>

namespace {

constexpr int ZLIB_LEVEL = 6;
constexpr png_uint_32 PIXELS_PER_METER = 1000;

void append(png_structp png, png_bytep data, png_size_t size) {
    auto* written = static_cast<std::string*>(png_get_io_ptr(png));
    try {
        written->append(reinterpret_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");  // never a C++ exception through libpng
    }
}

void nothing_to_flush(png_structp /*png*/) {}

// libpng's error pointer is where why goes.
void failed(png_structp png, png_const_charp message) {
    auto* why = static_cast<std::string*>(png_get_error_ptr(png));
    try {
        *why = message;
    } catch (const std::bad_alloc&) {
        why->clear();
    }
    png_longjmp(png, 1);
}

void warned(png_structp /*png*/, png_const_charp /*message*/) {}

// The bytes of the PNG yet to be read.
void take(png_structp png, png_bytep data, png_size_t size) {
    auto* left = static_cast<std::string_view*>(png_get_io_ptr(png));
    if (size > left->size()) {
        png_error(png, "the tile is cut short");
    }
    std::copy_n(left->data(), size, reinterpret_cast<char*>(data));
    left->remove_prefix(size);
}

}  // namespace

// Only plain values live across the setjmp: libpng's longjmp skips every destructor.
bool encode_tile(const unsigned char* const* rows, bool gray, std::string& png, std::string& why) {
    png.clear();
    why.clear();
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &why, failed, warned);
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
    png_set_write_fn(writer, &png, append, nothing_to_flush);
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

bool decode_tile(std::string_view png, std::string& pixels, std::string& why) {
    constexpr std::size_t ROW_BYTES = std::size_t{TILE_SIDE} * 3;
    pixels.resize(ROW_BYTES * TILE_SIDE);
    why.clear();
    std::string_view left = png;
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, &why, failed, warned);
    if (reader == nullptr) {
        why = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(reader);
    // NOLINTNEXTLINE(cert-err52-cpp): libpng tells its errors by longjmp
    if (info == nullptr || setjmp(png_jmpbuf(reader)) != 0) {
        png_destroy_read_struct(&reader, &info, nullptr);
        if (why.empty()) {
            why = "out of memory";
        }
        return false;
    }
    png_set_read_fn(reader, &left, take);
    // The page's own tiles, just written: their sums are not checked again.
    png_set_crc_action(reader, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
    png_set_option(reader, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_read_info(reader, info);
    if (png_get_image_width(reader, info) != TILE_SIDE ||
        png_get_image_height(reader, info) != TILE_SIDE ||
        png_get_color_type(reader, info) != PNG_COLOR_TYPE_RGB ||
        png_get_bit_depth(reader, info) != 8 ||
        png_get_interlace_type(reader, info) != PNG_INTERLACE_NONE) {
        png_error(reader, "not a tile of 256 x 256 8-bit RGB pixels");
    }
    for (std::uint32_t row = 0; row < TILE_SIDE; ++row) {
        png_read_row(reader, reinterpret_cast<png_bytep>(pixels.data() + row * ROW_BYTES), nullptr);
    }
    png_destroy_read_struct(&reader, &info, nullptr);
    return true;
}

std::string tile_encoder_version() {
    return std::string("libpng ") + png_get_libpng_ver(nullptr) + ", zlib " + zlibVersion();
}
