#include "rules/color_rules.h"

#include <sstream>
#include <vector>

#include "rules/delimiter_classifier.h"

std::optional<ColorValue> parse_hex_color(std::string_view text) {
    std::istringstream stream{std::string(text)};
    ColorValue value = 0;
    // The extraction fails exactly when no digit follows the sign and prefix,
    // or when the number does not fit in 32 bits.
    if (!(stream >> std::hex >> value)) {
        return std::nullopt;
    }
    return value;
}

Expected<void> parse_color_rules(std::string_view rule_text, ColorRuleTable& table,
                                 std::ostream& echo) {
    for (const std::string& token : split_on_delimiters(rule_text, RULE_DELIMITERS)) {
        const std::size_t equals = token.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string key = token.substr(0, equals);
        const std::optional<ColorValue> value =
            parse_hex_color(std::string_view(token).substr(equals + 1));
        if (!value) {
            return Failure::rule(token);
        }
        if (key == DEFAULT_RULE_KEY) {
            key.clear();
        }
        echo << key << ' ' << *value << '\n' << std::flush;
        table.insert_or_assign(std::move(key), *value);
    }
    return {};
}

ColorValue color_for_cell(const ColorRuleTable& table, std::string_view cell) {
    if (const auto rule = table.find(cell); rule != table.end()) {
        return rule->second;
    }
    const auto fallback = table.find(std::string_view{});
    return fallback != table.end() ? fallback->second : 0;
}
