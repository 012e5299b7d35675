#include "view/legend.h"

#include <sstream>

#include "base/shown_text.h"
#include "rules/color_rules.h"

Outcome<std::vector<LegendEntry>> read_legend(const std::string& rule_text) {
    ColorRuleTable table;
    std::ostringstream echo;  // the page has no use for tessera's echo
    if (Expected<void> parsed = parse_color_rules(rule_text, table, echo); !parsed) {
        return Refusal{"invalid color in rule \"" + shown_text(parsed.error().subject) +
                       "\"; give the rules the pictures were drawn with, as tessera took them"};
    }
    std::vector<LegendEntry> legend;
    for (const auto& [key, color] : table) {
        legend.push_back({key.empty() ? std::string(DEFAULT_RULE_KEY) : key, color & 0xFFFFFF});
    }
    return legend;
}
