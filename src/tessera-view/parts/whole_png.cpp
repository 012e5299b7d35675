#include "tessera-view/parts/whole_png.h"

#include <zlib.h>

namespace {

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

}  // namespace

std::optional<std::string> not_a_whole_png(std::string_view png, std::uint32_t width,
                                           std::uint32_t height) {
    if (!png.starts_with(PNG_SIGNATURE)) {
        return "no PNG";
    }
    bool header = false;
    bool data = false;
    for (std::size_t at = PNG_SIGNATURE.size(); at < png.size();) {
        if (png.size() - at < 12) {
            return "cut short";
        }
        const std::uint32_t length = big_endian(png, at);
        if (length > png.size() - at - 12) {
            return "cut short";
        }
        const std::string_view type = png.substr(at + 4, 4);
        const std::string_view body = png.substr(at + 8, length);
        const auto* typed = reinterpret_cast<const Bytef*>(type.data());
        const uLong crc =
            crc32(crc32(0, typed, 4), reinterpret_cast<const Bytef*>(body.data()), length);
        if (crc != big_endian(png, at + 8 + length)) {
            return "a chunk of it fails its CRC";
        }
        at += 12 + std::size_t{length};
        if (!header) {
            // 8 bits, gray or RGB, deflate, the one filter method, no interlace.
            const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(body[i]); };
            if (type != "IHDR" || length != 13 || byte(8) != 8 || (byte(9) != 0 && byte(9) != 2) ||
                byte(10) != 0 || byte(11) != 0 || byte(12) != 0) {
                return "its header is not that of a tile";
            }
            if (big_endian(body, 0) != width || big_endian(body, 4) != height) {
                return std::to_string(big_endian(body, 0)) + " x " +
                       std::to_string(big_endian(body, 4)) + " pixels, where a tile is " +
                       std::to_string(width) + " x " + std::to_string(height);
            }
            header = true;
        } else if (type == "IDAT") {
            data = true;
        } else if (type == "IEND") {
            if (!data) {
                return "without pixels";
            }
            return at == png.size() ? std::nullopt
                                    : std::optional<std::string>("more after its end");
        }
    }
    return "cut short";
}
