#include "tessera-view/pyramid/counted_strip.h"

#include <unistd.h>

std::string counted_header(std::uint64_t width, std::uint64_t height) {
    return "tessera-view counted " + std::to_string(width) + " " + std::to_string(height) + "\n";
}

void append_counted_pixel(std::string& out, std::uint32_t color, std::uint32_t count) {
    out += {static_cast<char>(color >> 16), static_cast<char>(color >> 8),
            static_cast<char>(color),       static_cast<char>(count),
            static_cast<char>(count >> 8),  static_cast<char>(count >> 16),
            static_cast<char>(count >> 24)};
}

Outcome<> read_counted_header(int strip, std::uint64_t width) {
    const std::string header = counted_header(width, 0);
    const std::string lead = header.substr(0, header.rfind(' ') + 1);  // the width's, any height
    std::string line;
    // A byte at a time: what follows the line is the pixels, for another read.
    for (char c = 0; line.size() <= header.size() + 20 && read(strip, &c, 1) == 1 && c != '\n';) {
        line += c;
    }
    if (!line.starts_with(lead)) {
        return Refusal{"a part's strip is not of the page's width"};
    }
    return {};
}
