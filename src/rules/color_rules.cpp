#include "rules/color_rules.h"

#include <sstream>
#include <vector>

#include "base/shown_text.h"
#include "rules/delimiter_classifier.h"

std::optional<ColorValue> parse_hex_color(std::string_view text, std::size_t* read) {
    std::istringstream stream{std::string(text)};
    ColorValue value = 0;
    // The extraction fails exactly when no digit follows the sign and prefix,
    // or when the number does not fit in 32 bits.
    if (!(stream >> std::hex >> value)) {
        return std::nullopt;
    }
    if (read != nullptr) {
        const std::streampos stopped = stream.tellg();  // -1 at the text's end
        *read = stopped < 0 ? text.size() : static_cast<std::size_t>(stopped);
    }
    return value;
}

std::string invalid_rule_text(std::string_view rule) {
    // "1 = FF0000" reaches the parser as "1", "=" and "FF0000".
    return "Invalid color in rule \"" + shown_text(rule) + "\": " +
           (rule.starts_with('=')
                ? "spaces, commas and semicolons separate rules; write 1=FF0000, not 1 = FF0000"
                : "a color is hexadecimal digits, such as FF0000 for red");
}

std::optional<RuleWord> read_rule(std::string_view word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view key = word.substr(0, equals);
    const std::string_view value = word.substr(equals + 1);
    std::size_t read = 0;
    std::optional<ColorValue> color = parse_hex_color(value, &read);
    return RuleWord{key == DEFAULT_RULE_KEY ? std::string() : std::string(key), color,
                    color ? value.size() - read : 0};
}

Expected<void> parse_color_rules(std::string_view rule_text, ColorRuleTable& table,
                                 std::ostream& echo) {
    for (const std::string& token : split_on_delimiters(rule_text, RULE_DELIMITERS)) {
        std::optional<RuleWord> rule = read_rule(token);
        if (!rule) {
            continue;
        }
        if (!rule->color) {
            // Rules before this one stay in `table`.
            return Failure::rule(token);
        }
        // Echoed first, as the next line moves the key away; `a=ff` prints `a 255`.
        echo << rule->key << ' ' << *rule->color << '\n' << std::flush;
        table.insert_or_assign(std::move(rule->key), *rule->color);
    }
    return {};
}

ColorValue color_for_cell(const ColorRuleTable& table, std::string_view cell) {
    if (const auto rule = table.find(cell); rule != table.end()) {
        return rule->second;
    }
    // An empty cell has already matched the default rule above, if there is one.
    const auto fallback = table.find(std::string_view{});
    return fallback != table.end() ? fallback->second : 0;
}
