#include "cli/picture_check.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/shown_text.h"
#include "cli/status_line.h"
#include "picture/picture_size.h"
#include "render/size_check.h"

namespace {

// The bytes a picture of `size` needs: its pixels, and what saving it takes
// beside them, `save_bytes_per_pixel` a pixel.
std::uint64_t memory_needed(const PictureSize& size, double save_bytes_per_pixel) {
    // Worked out in double so that a huge product cannot wrap, and rounded up: 1.5 bytes a pixel
    // for 3 by 1 pixels is 4.5, counted as 5.
    const double working = std::ceil(save_bytes_per_pixel * static_cast<double>(size.width) *
                                     static_cast<double>(size.height));
    const double most = std::ldexp(1.0, 62);  // beyond any memory, and no overflow in the sum
    return pitch_of(size.width) * size.height + static_cast<std::uint64_t>(std::min(working, most));
}

}  // namespace

Expected<void> check_memory(const PictureSize& size, std::uint64_t available,
                            const SaveMemory& saving) {
    const std::uint64_t needed = memory_needed(size, saving.bytes_per_pixel);
    if (needed <= available) {
        return {};
    }
    const std::string who = saving.bytes_per_pixel > 0
                                ? std::string("saving it as ") + saving.format + " needs "
                                : std::string("it needs ");
    return picture_failure(size,
                           who + in_units(needed) + "; " + in_units(available) + " are available");
}

Expected<void> check_picture(const char* input_path, const OutputFormat& format, PictureSize size,
                             std::uint64_t available) {
    if (size.height == 0 && !size.at_least_height) {
        return picture_failure(size, quoted_name(input_path) + " has no rows after its width line");
    }
    size.height = std::max<std::uint64_t>(size.height, 1);  // the least any picture can be
    if (Expected<void> fits = check_size(size); !fits) {
        return fits;
    }
    if (Expected<void> holds = check_format_holds(format, size); !holds) {
        return holds;
    }
    return check_memory(size, available, save_memory(format));
}
