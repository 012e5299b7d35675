#include "tessera-view/page/legend.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "rules/color_rules.h"
#include "rules/delimiter_classifier.h"

Outcome<std::vector<LegendEntry>> read_legend(const std::string& rule_text) {
    ColorRuleTable table;
    std::ostringstream echo;  // the page has no use for tessera's echo
    if (Expected<void> parsed = parse_color_rules(rule_text, table, echo); !parsed) {
        return Refusal{invalid_rule_text(parsed.error().subject) +
                       "; give the rules the pictures were drawn with, as tessera took them"};
    }
    table.try_emplace(std::string(), 0);  // tessera's default without a default rule
    std::vector<LegendEntry> legend;
    const auto add = [&](const std::string& key) {
        if (const auto rule = table.find(key); rule != table.end()) {
            legend.push_back(
                {key.empty() ? std::string(DEFAULT_RULE_KEY) : key, rule->second & 0xFFFFFF});
            table.erase(rule);  // listed where the text first names it
        }
    };
    for (const std::string& word : split_on_delimiters(rule_text, RULE_DELIMITERS)) {
        if (const std::optional<RuleWord> rule = read_rule(word)) {
            add(rule->key);
        }
    }
    add(std::string());
    return legend;
}

std::string share_text(std::uint64_t part, std::uint64_t whole) {
    if (part == whole) {
        return "100 %";
    }
    const long double share = static_cast<long double>(part) / static_cast<long double>(whole);
    if (share < 0.001L) {
        return "<0.1 %";
    }
    const auto tenths = static_cast<std::uint64_t>(std::llround(share * 1000));
    if (tenths >= 1000) {
        return ">99.9 %";
    }
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " %";
}

namespace {

// At each zoom, the zoom at which `rgb` shows as it is (see LegendLine).
std::vector<int> shows_at(std::uint32_t rgb, const PyramidCounts& counts) {
    const ColorCounts& cells = counts.back();
    const auto share = [&](const ColorCounts& level) {
        return static_cast<long double>(level.of(rgb)) / static_cast<long double>(level.total());
    };
    const long double of_cells = share(cells);
    std::vector<int> shows(counts.size());
    const int native = static_cast<int>(counts.size()) - 1;
    shows[static_cast<std::size_t>(native)] = native;
    for (int zoom = native - 1; zoom >= 0; --zoom) {
        const auto at = static_cast<std::size_t>(zoom);
        const bool hidden = 2 * share(counts[at]) < of_cells;
        shows[at] = hidden ? shows[at + 1] : zoom;
    }
    return shows;
}

}  // namespace

Legend legend_of(std::vector<LegendEntry> rules, const PyramidCounts& counts) {
    Legend legend;
    const ColorCounts& cells = counts.back();
    legend.cells = cells.total();
    legend.more_cells = cells.uncounted();
    legend.all_colors_counted = cells.uncounted() == 0;
    // A line a color, where its first rule comes.
    std::map<std::uint32_t, std::size_t> line_of;
    std::vector<LegendLine> lines;
    for (const LegendEntry& rule : rules) {
        const auto [at, added] = line_of.try_emplace(rule.rgb, lines.size());
        if (added) {
            lines.push_back({rule.rgb, {}, cells.of(rule.rgb), {}, {}});
        }
        lines[at->second].keys.push_back(rule.key);
    }
    for (LegendLine& line : lines) {
        if (line.cells > 0) {
            line.shows_at = shows_at(line.rgb, counts);
        }
        (line.cells > 0 ? legend.held : legend.unheld).push_back(std::move(line));
    }
    std::vector<std::pair<std::uint32_t, std::uint64_t>> others;
    for (const auto& [rgb, held] : cells.sorted()) {
        if (!line_of.contains(rgb)) {
            others.emplace_back(rgb, held);
        }
    }
    std::ranges::stable_sort(others,
                             [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < others.size(); ++i) {
        if (i < Legend::MOST_OTHER_COLORS) {
            const auto [rgb, held] = others[i];
            legend.held.push_back({rgb, {}, held, shows_at(rgb, counts), {}});
        } else {
            ++legend.more_colors;
            legend.more_cells += others[i].second;
        }
    }
    legend.rules = std::move(rules);
    return legend;
}

Outcome<> find_legend_places(Legend& legend, int page, std::uint64_t width, std::uint64_t height,
                             std::size_t most_runs) {
    std::vector<std::uint32_t> colors;
    colors.reserve(legend.held.size());
    for (const LegendLine& line : legend.held) {
        colors.push_back(line.rgb);
    }
    Outcome<std::vector<KeyPlaces>> places =
        find_places(page, PyramidShape::of(width, height), width, height, colors, most_runs);
    if (!places) {
        return places.error();
    }
    for (std::size_t at = 0; at < colors.size(); ++at) {
        legend.held[at].places = std::move((*places)[at]);
    }
    return {};
}
