#include "tessera-view/page/picture_tiles.h"

#include "tessera-view/pyramid/key_tiles.h"
#include "tessera-view/pyramid/tile_pyramid.h"

Outcome<Legend> make_picture_tiles(const Pictures& pictures,
                                   const std::optional<std::vector<LegendEntry>>& rules,
                                   int directory, const std::optional<std::string>& vips,
                                   std::size_t most_runs) {
    const PyramidShape shape = PyramidShape::of(pictures.width, pictures.height);
    Outcome<PyramidCounts> counts =
        make_tile_pyramid(pictures, {shape, rules.has_value()}, directory, vips);
    if (!counts) {
        return counts.error();
    }
    if (!rules) {
        return Legend{};
    }
    if (Outcome<> made = make_key_tiles(directory, shape); !made) {
        return made.error();
    }
    Legend legend = legend_of(*rules, *counts);
    if (Outcome<> found =
            find_legend_places(legend, directory, pictures.width, pictures.height, most_runs);
        !found) {
        return found.error();
    }
    return legend;
}
