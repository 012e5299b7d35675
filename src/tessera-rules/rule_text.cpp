#include "tessera-rules/rule_text.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/shown_text.h"
#include "rules/nameable_key.h"
#include "tessera-rules/palette.h"
#include "tessera-rules/ramp.h"

namespace {

// Six hexadecimal digits, eight where a given color sets bits 24-31: what
// tessera reads back as the same value.
std::string hex_color(ColorValue color) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = color > 0xFFFFFF ? 28 : 20; shift >= 0; shift -= 4) {
        text += HEX[color >> shift & 0xF];
    }
    return text;
}

// The keys in their order along the ramp, and after them those that stand
// for no data, each in its grey unless the user's rules color it.
void put_on_ramp(std::vector<GridRules::Rule>& rules, const ColorRuleTable& given,
                 const Coloring& coloring) {
    std::unordered_map<std::string_view, std::size_t> rank;
    for (const std::string& key : coloring.first) {
        rank.emplace(key, rank.size());
    }
    const auto no_data = [&](const GridRules::Rule& rule) {
        return rule.key == "nodata" ||
               std::ranges::find(coloring.no_data, rule.key) != coloring.no_data.end();
    };
    std::vector<GridRules::Rule> ramp;
    std::vector<GridRules::Rule> off_ramp;
    for (GridRules::Rule& rule : rules) {
        (no_data(rule) ? off_ramp : ramp).push_back(std::move(rule));
    }
    std::ranges::sort(ramp, [&](const GridRules::Rule& a, const GridRules::Rule& b) {
        const auto first_a = rank.find(a.key);
        const auto first_b = rank.find(b.key);
        if (first_a != rank.end() || first_b != rank.end()) {
            return first_b == rank.end() ||
                   (first_a != rank.end() && first_a->second < first_b->second);
        }
        return comes_before(a.key, b.key);
    });
    for (std::size_t at = 0; at < ramp.size(); ++at) {
        if (!given.contains(ramp[at].key)) {
            ramp[at].color = ramp_color(at, ramp.size());
        }
    }
    for (GridRules::Rule& rule : off_ramp) {
        if (!given.contains(rule.key)) {
            rule.color = NODATA_GREY;
        }
    }
    rules = std::move(ramp);
    rules.insert(rules.end(), std::make_move_iterator(off_ramp.begin()),
                 std::make_move_iterator(off_ramp.end()));
}

}  // namespace

GridRules make_rules(const GridKeys& keys, const ColorRuleTable& given, const Coloring& coloring) {
    GridRules rules;
    const auto given_default = given.find(std::string_view{});
    rules.default_color = given_default != given.end() ? given_default->second : GREY;
    std::vector<ColorValue> taken = {rules.default_color};
    for (const auto& [key, color] : given) {
        taken.push_back(color);
    }
    Palette palette(taken);
    std::uint64_t named_cells = 0;
    for (KeyCounts::Key& key : keys.counts.by_count()) {
        const auto kept = given.find(key.text);
        if (kept == given.end() && !can_be_named(key.text)) {
            rules.unnamed.push_back(std::move(key));
            continue;
        }
        named_cells += key.cells;
        ColorValue color = 0;  // an ordered key's comes once all are in order
        if (kept != given.end()) {
            color = kept->second;
        } else if (!coloring.ordered) {
            color = palette.next();
        }
        rules.rules.push_back({std::move(key.text), key.cells, color});
    }
    if (coloring.ordered) {
        put_on_ramp(rules.rules, given, coloring);
    }
    // The user's rules for keys no cell holds stay: the text is still theirs.
    std::unordered_set<std::string_view> held;
    for (const GridRules::Rule& rule : rules.rules) {
        held.insert(rule.key);
    }
    std::vector<GridRules::Rule> unheld;
    for (const auto& [key, color] : given) {
        if (!key.empty() && !held.contains(key)) {
            unheld.push_back({key, 0, color});
        }
    }
    rules.rules.insert(rules.rules.end(), unheld.begin(), unheld.end());
    rules.default_cells = keys.cells - named_cells;
    return rules;
}

std::string rule_text(const GridRules& rules) {
    std::string text = std::string(DEFAULT_RULE_KEY) + '=' + hex_color(rules.default_color);
    for (const GridRules::Rule& rule : rules.rules) {
        text += ';';
        text += rule.key;
        text += '=';
        text += hex_color(rule.color);
    }
    text += '\n';
    return text;
}

void write_counts(const GridRules& rules, std::ostream& out) {
    out << rules.default_cells << ' ' << DEFAULT_RULE_KEY << ' ' << rules.default_color << '\n';
    for (const GridRules::Rule& rule : rules.rules) {
        out << rule.cells << ' ' << rule.key << ' ' << rule.color << '\n';
    }
}

std::string unnamed_message(const GridRules& rules) {
    const std::size_t count = rules.unnamed.size();
    if (count == 0) {
        return {};
    }
    std::string message = std::to_string(count) +
                          (count == 1 ? " key cannot be named in a rule text and takes"
                                      : " keys cannot be named in a rule text and take") +
                          " the default:";
    constexpr std::size_t SHOWN = 5;
    constexpr std::size_t SHOWN_BYTES = 40;  // of a key, whose length has no bound
    for (std::size_t at = 0; at < std::min(count, SHOWN); ++at) {
        const KeyCounts::Key& key = rules.unnamed[at];
        message += at == 0 ? " " : ", ";
        message += quoted_name(std::string_view(key.text).substr(0, SHOWN_BYTES));
        if (key.text.size() > SHOWN_BYTES) {
            message += "...";
        }
        message += " (" + std::to_string(key.cells) + (key.cells == 1 ? " cell)" : " cells)");
    }
    if (count > SHOWN) {
        message += " and " + std::to_string(count - SHOWN) + " more";
    }
    return message;
}
