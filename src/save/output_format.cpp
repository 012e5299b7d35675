#include "save/output_format.h"

#include <FreeImage.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

#include "base/shown_text.h"
#include "picture/picture_size.h"

namespace {

constexpr int BITS_PER_PIXEL = 24;

// FreeImage's PNM writer takes the magic number from the bitmap's depth, not
// from the name: a 24-bit picture saved as .pbm or .pgm is a PPM (P6), which
// PBM and PGM readers refuse.
bool holds_colors(FREE_IMAGE_FORMAT format) {
    return format != FIF_PBM && format != FIF_PBMRAW && format != FIF_PGM && format != FIF_PGMRAW;
}

// Debian's FreeImage 3.18 fails every JPEG XR save ("Invalid instruction"),
// at every size and depth tried, yet says it writes 24 bits; its encoder also
// copies overlapping memory on the way, so it is not even tried.
bool writes_our_pictures(FREE_IMAGE_FORMAT format) {
    return FreeImage_FIFSupportsWriting(format) == TRUE &&
           FreeImage_FIFSupportsExportBPP(format, BITS_PER_PIXEL) == TRUE && holds_colors(format) &&
           format != FIF_JXR;
}

// Each extension once: some formats share theirs (the plain and raw PPM, say).
std::string writable_extensions() {
    std::vector<std::string> seen;
    std::string list;
    for (int index = 0; index < FreeImage_GetFIFCount(); ++index) {
        const auto format = static_cast<FREE_IMAGE_FORMAT>(index);
        const char* const extensions = FreeImage_GetFIFExtensionList(format);
        if (extensions == nullptr || !writes_our_pictures(format)) {
            continue;
        }
        std::istringstream words(extensions);
        for (std::string extension; std::getline(words, extension, ',');) {
            if (std::ranges::find(seen, extension) == seen.end()) {
                list.append(list.empty() ? "" : ", ").append(extension);
                seen.push_back(extension);
            }
        }
    }
    return list;
}

// The text after the last dot of the file's name, or nothing.
std::string extension_of(const std::string& path) {
    const std::size_t name = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos || dot < name ? std::string() : path.substr(dot + 1);
}

// BMP's writer hands FreeImage the whole of the pixels in one write, and its
// header gives the file's size, both counted in 32 bits.
constexpr std::uint64_t BMP_HEADER_BYTES = 54;
constexpr std::uint64_t BMP_PIXEL_BYTES = 0xFFFFFFFFULL - BMP_HEADER_BYTES;

// The bytes of a 24-bit BMP's pixels as its writer counts them.
std::uint64_t bmp_pixel_bytes(std::uint64_t width, std::uint64_t height) {
    return pitch_of(width) * height;
}

// A large document (.psb) is PSD's second version, with its own limit.
constexpr std::uint64_t PSB_SIDE = 300000;

}  // namespace

// What a format's writer sets apart from the rest, where it does:
// - the largest sides it stores: beyond them the writer keeps the low bits of
//   a side (TARGA's 16-bit fields), or its library refuses the picture only
//   once it has been drawn;
// - the memory it takes beside the picture, peak resident memory of FreeImage
//   3.18's save (Debian 12) beside the picture's 3 bytes a pixel, a land-use
//   picture and a noise one, at 1000², 2500² and 5000² pixels, in MB:
//     WebP       smooth 4.5, 25.3, 98.3;   noise 16.4, 99.3, 394.6  (~16 bytes a pixel)
//     J2K, JP2   smooth 21.0, 127.9, 503;  noise 23.3, 142.3, 560.6 (~23 bytes a pixel)
//     JNG        smooth 1.1, 3.1, 10.5;    noise 1.7, 8.1, 30.6     (~1.25 bytes a pixel)
//     PNG 0.4, JPEG 0.7, TIFF 0.6, BMP, TARGA, PPM, PSD and PSB 0.2, whatever the size;
//     XPM 0.3 to 4.5, its palette of at most as many colors as -c holds rules;
// - the bytes of its file where they do not depend on the pixels (an
//   uncompressed format): a header and footer beside the pixels.
struct FormatFacts {
    FREE_IMAGE_FORMAT format;
    std::uint64_t max_side = 0;  // 0: no limit of its own
    double working_bytes_per_pixel = 0;
    bool uncompressed = false;
    std::uint64_t frame_bytes = 0;
};

namespace {

constexpr FormatFacts FORMATS[] = {
    // 16-bit sides, cut to their low bits; a header and a footer
    {.format = FIF_TARGA, .max_side = 65535, .uncompressed = true, .frame_bytes = 18 + 26},
    {.format = FIF_ICO, .max_side = 256},     // refused by the writer beyond 256
    {.format = FIF_JPEG, .max_side = 65500},  // libjpeg's JPEG_MAX_DIMENSION
    {.format = FIF_JNG, .max_side = 65500, .working_bytes_per_pixel = 1.25},   // a JPEG's colors
    {.format = FIF_WEBP, .max_side = 16383, .working_bytes_per_pixel = 16.0},  // WEBP_MAX_DIMENSION
    {.format = FIF_PNG, .max_side = 1000000},  // libpng's user limits, as Debian builds it
    {.format = FIF_PSD, .max_side = 30000},    // beyond it the writer makes a PSB
    {.format = FIF_J2K, .working_bytes_per_pixel = 23.0},
    {.format = FIF_JP2, .working_bytes_per_pixel = 23.0},
    {.format = FIF_BMP, .uncompressed = true, .frame_bytes = BMP_HEADER_BYTES},
    {.format = FIF_PPM, .uncompressed = true},  // a header of a few bytes, then the pixels
};

std::string lowercase(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

Expected<void> check_format_holds(const OutputFormat& output, const PictureSize& size) {
    const std::uint64_t width = size.width;
    const std::uint64_t height = size.height;
    if (output.format == FIF_BMP) {
        const std::uint64_t bytes = bmp_pixel_bytes(width, height);
        if (bytes <= BMP_PIXEL_BYTES) {
            return {};
        }
        return Failure::output("BMP holds at most " + std::to_string(BMP_PIXEL_BYTES) +
                               " bytes of pixels; this picture is " + size.text() + ", " +
                               (size.at_least_height || size.at_least_width ? "at least " : "") +
                               std::to_string(bytes) + " bytes");
    }
    if (output.facts == nullptr || output.facts->max_side == 0) {
        return {};
    }
    std::string name = FreeImage_GetFormatFromFIF(output.format);
    std::uint64_t max_side = output.facts->max_side;
    if (output.large_document) {
        name = "PSB";
        max_side = PSB_SIDE;
    }
    if (width <= max_side && height <= max_side) {
        return {};
    }
    return Failure::output(name + " holds at most " + std::to_string(max_side) + " x " +
                           std::to_string(max_side) + " pixels; this picture is " + size.text());
}

Expected<OutputFormat> find_output_format(const char* output_path) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(output_path);
    if (format != FIF_UNKNOWN && writes_our_pictures(format)) {
        const auto* const facts = std::ranges::find_if(
            FORMATS, [&](const FormatFacts& row) { return row.format == format; });
        return OutputFormat{format,
                            format == FIF_PSD && lowercase(extension_of(output_path)) == "psb",
                            facts == std::end(FORMATS) ? nullptr : facts};
    }
    std::string why;
    const std::string extension = extension_of(output_path);
    if (format != FIF_UNKNOWN) {
        const std::string name = FreeImage_GetFormatFromFIF(format);
        if (FreeImage_FIFSupportsWriting(format) != TRUE) {
            why = "FreeImage can read " + name + " but not write it";
        } else if (format == FIF_JXR) {
            why = "FreeImage cannot write " + name + " here: its writer fails every 24-bit picture";
        } else {
            why = name + " cannot hold a 24-bit picture";
        }
    } else if (extension.empty()) {
        why = "the name has no extension to choose the format by";
    } else {
        why = "no format goes by the extension " + quoted_name(extension);
    }
    return Failure::output(why +
                           "; these extensions write 24-bit pictures: " + writable_extensions());
}

SaveMemory save_memory(const OutputFormat& output) {
    if (output.facts == nullptr || output.facts->working_bytes_per_pixel == 0) {
        return {};
    }
    return {output.facts->working_bytes_per_pixel, FreeImage_GetFormatFromFIF(output.format)};
}

std::uint64_t uncompressed_file_bytes(const OutputFormat& output, std::uint64_t width,
                                      std::uint64_t height) {
    if (output.facts == nullptr || !output.facts->uncompressed) {
        return 0;
    }
    const std::uint64_t pixels =
        output.format == FIF_BMP ? bmp_pixel_bytes(width, height) : 3 * width * height;
    return output.facts->frame_bytes + pixels;
}
