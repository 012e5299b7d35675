#include "tessera-grid/placement.h"

#include <array>
#include <charconv>

std::string world_file_text(const Placement& placement) {
    std::string text;
    for (const double number : {placement.across_x, placement.across_y, placement.down_x,
                                placement.down_y, placement.centre_x, placement.centre_y}) {
        std::array<char, 32> digits{};
        const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), number);
        text.append(digits.data(), written.ptr);
        text += '\n';
    }
    return text;
}
