#include "render/picture_size.h"

#include <unistd.h>

bool fits_physical_memory(std::uint32_t width, std::uint32_t height) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) {
        return true;  // unknown: leave the decision to the allocation
    }
    // In long double, so that no product of two 32-bit counts can wrap.
    const long double picture_bytes = 3.0L * width * height;
    return picture_bytes <= static_cast<long double>(pages) * static_cast<long double>(page_size);
}
