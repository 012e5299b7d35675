#include "tessera-view/pictures/ppm.h"

#include <cctype>
#include <charconv>

PpmHeader read_ppm_header(std::string_view text) {
    PpmHeader header;
    if (text.size() < 2) {
        return header;
    }
    if (text.substr(0, 2) != "P6") {
        header.valid = false;
        return header;
    }
    std::size_t at = 2;
    std::uint64_t* const fields[] = {&header.width, &header.height, &header.maxval};
    for (std::uint64_t* field : fields) {
        for (;;) {  // blanks, and comments to their line's end
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
                ++at;
            }
            if (at < text.size() && text[at] == '#') {
                const std::size_t end = text.find('\n', at);
                if (end == std::string_view::npos) {
                    return header;
                }
                at = end + 1;
                continue;
            }
            break;
        }
        const auto [end, error] =
            std::from_chars(text.data() + at, text.data() + text.size(), *field);
        if (end == text.data() + text.size()) {
            return header;  // the number may go on
        }
        if (error != std::errc{} || end == text.data() + at) {
            header.valid = false;
            return header;
        }
        at = static_cast<std::size_t>(end - text.data());
    }
    if (at >= text.size()) {
        return header;
    }
    header.valid = std::isspace(static_cast<unsigned char>(text[at])) != 0;
    header.complete = true;
    header.pixels_at = at + 1;
    return header;
}
