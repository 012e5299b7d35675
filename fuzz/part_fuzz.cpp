// A part's files as anyone may write them, its count, its facts and a tile:
// no reader may crash, what the count's and the facts' readers take reads
// back as they took it, sums that a count holds whole, and a whole tile
// begins as every PNG does.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tessera-view/parts/part_format.h"
#include "tessera-view/parts/whole_png.h"
#include "tessera-view/pyramid/color_counts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const Outcome<PyramidCounts> counts = read_counts(text)) {
        const std::string written = counts_text(*counts);
        const Outcome<PyramidCounts> again = read_counts(written);
        if (!again || counts_text(*again) != written) {
            std::abort();
        }
        for (const ColorCounts& level : *counts) {
            std::uint64_t sum = level.uncounted();
            for (const auto& [color, pixels] : level.sorted()) {
                if (pixels == 0 || __builtin_add_overflow(sum, pixels, &sum)) {
                    std::abort();
                }
            }
            if (sum != level.total()) {
                std::abort();
            }
        }
    }
    if (const Outcome<PartFacts> facts = PartFacts::read(text)) {
        const Outcome<PartFacts> again = PartFacts::read(facts->text());
        if (!again || again->text() != facts->text()) {
            std::abort();
        }
        for (const PartLevel& level : facts->levels()) {
            if (level.rows == 0 || level.first_row + level.rows > MOST_SIDE) {
                std::abort();
            }
        }
    }
    if (!not_a_whole_png(text, 256, 256) && !text.starts_with(PNG_SIGNATURE)) {
        std::abort();
    }
    return 0;
}
