#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "tessera-view/pyramid/color_counts.h"
#include "tessera-view/pyramid/key_places.h"

/// A rule as the page lists it: the key as a cell holds it (`<default>` for
/// the default rule) and the color a pixel of it has.
struct LegendEntry {
    std::string key;
    std::uint32_t rgb = 0;
};

/// The rules of `rule_text`, read as tessera reads them, in the order the
/// text first names their keys, the last rule of a key holding; the default
/// rule among them, black where the text gives none, as tessera draws it.
Outcome<std::vector<LegendEntry>> read_legend(const std::string& rule_text);

/// One color of the legend: the keys whose rules give it (none for a color no
/// rule gives), the cells that hold it, and at each zoom from 0 to the native
/// one the zoom at which it shows as it is: that zoom itself, or where its
/// share of the level's pixels is under half its share of the cells, the
/// nearest zoom above at which it is not.
struct LegendLine {
    std::uint32_t rgb = 0;
    std::vector<std::string> keys;
    std::uint64_t cells = 0;
    std::vector<int> shows_at;
    KeyPlaces places;  // where its cells are, once found
};

/// What the page's legend tells of its picture.
struct Legend {
    std::vector<LegendEntry> rules;
    std::vector<LegendLine> held;    // the colors cells hold, in the rules' order, then others
    std::vector<LegendLine> unheld;  // the rules no cell holds
    std::uint64_t cells = 0;
    std::uint64_t more_colors = 0;   // colors no rule gives past those listed in `held`
    std::uint64_t more_cells = 0;    // and their cells, with those no count could hold
    bool all_colors_counted = true;  // else `more_colors` is only those a count held

    /// The colors no rule gives that `held` lists, the most held first.
    static constexpr std::size_t MOST_OTHER_COLORS = 100;
};

/// The legend of `rules` over a picture whose levels hold `counts`.
Legend legend_of(std::vector<LegendEntry> rules, const PyramidCounts& counts);

/// Finds where the cells of each line of `legend` that cells hold are, from
/// the native tiles of the page `page`, `width` x `height` cells, in at most
/// `most_runs` runs.
Outcome<> find_legend_places(Legend& legend, int page, std::uint64_t width, std::uint64_t height,
                             std::size_t most_runs = MOST_PLACE_RUNS);

/// `part` of `whole` as the legend shows a share: "25.0 %", "<0.1 %".
std::string share_text(std::uint64_t part, std::uint64_t whole);
