#include "tessera-view/pictures/png_rows.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "base/shown_text.h"
#include "base/whole_io.h"

namespace {

constexpr std::size_t READ_BYTES = std::size_t{1} << 20;

// What the read and error callbacks share, through libpng's pointers.
struct Reading {
    int fd = -1;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(READ_BYTES);
    std::size_t at = 0;
    std::size_t held = 0;
    int error = 0;  // a read's errno
    bool cut_short = false;
    std::string why;  // libpng's words
};

void read_more(png_structp png, png_bytep data, png_size_t size) {
    auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
    while (size > 0) {
        if (reading->at == reading->held) {
            const ssize_t got = read(reading->fd, reading->buffer.data(), reading->buffer.size());
            if (go_on_after(got)) {
                continue;
            }
            if (got <= 0) {
                reading->cut_short = got == 0;
                reading->error = got < 0 ? errno : 0;
                png_error(png, "read");
            }
            reading->at = 0;
            reading->held = static_cast<std::size_t>(got);
        }
        const std::size_t taken = std::min(size, reading->held - reading->at);
        std::memcpy(data, reading->buffer.data() + reading->at, taken);
        reading->at += taken;
        data += taken;
        size -= taken;
    }
}

void failed(png_structp png, png_const_charp message) {
    auto* reading = static_cast<Reading*>(png_get_error_ptr(png));
    if (!reading->cut_short && reading->error == 0) {
        reading->why = message;  // short: libpng's messages are a line
    }
    png_longjmp(png, 1);
}

void warned(png_structp /*png*/, png_const_charp /*message*/) {}

// libpng's reader, destroyed however the rows end.
struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Reader() { png_destroy_read_struct(&png, &info, nullptr); }
};

// The rows, in a function of plain values only: libpng's longjmp skips every
// destructor between its error and here. -1 where libpng failed.
int read_rows(Reader& reader, Reading& reading, RowSpace& native, std::uint64_t width,
              std::uint64_t height) {
    // NOLINTNEXTLINE(cert-err52-cpp): libpng tells its errors by longjmp
    if (setjmp(png_jmpbuf(reader.png)) != 0) {
        return -1;
    }
    png_set_read_fn(reader.png, &reading, read_more);
    png_set_user_limits(reader.png, 0x7fffffff, 0x7fffffff);  // a picture's sides, whatever
    png_read_info(reader.png, reader.info);
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    for (std::uint64_t row = 0; row < height; ++row) {
        const std::span<unsigned char> into = native.space();
        if (into.size() < row_bytes) {
            return 0;
        }
        png_read_row(reader.png, into.data(), nullptr);
        if (!native.filled(row_bytes)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

Outcome<Streamed> read_png_rows(const PictureFile& picture, RowSpace& native) {
    Reading reading;
    reading.fd = picture.fd.get();
    if (lseek(reading.fd, 0, SEEK_SET) != 0) {
        return Refusal{"cannot read " + quoted_name(picture.name) + ": " + std::strerror(errno)};
    }
    Reader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, failed, warned);
    reader.info = reader.png == nullptr ? nullptr : png_create_info_struct(reader.png);
    if (reader.info == nullptr) {
        throw std::bad_alloc();
    }
    const int read = read_rows(reader, reading, native, picture.width, picture.height);
    if (read >= 0) {
        return read == 1 ? Streamed::whole : Streamed::tiles_stopped;
    }
    const std::string name = quoted_name(picture.name);
    if (reading.cut_short) {
        return Refusal{"cannot read " + name + ": it ends before its last row"};
    }
    if (reading.error != 0) {
        return Refusal{"cannot read " + name + ": " + std::strerror(reading.error)};
    }
    return Refusal{"cannot read " + name + " as a PNG picture: " + reading.why};
}
