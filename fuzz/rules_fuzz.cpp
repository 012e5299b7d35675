// Any rule text: the parser must not crash, and its echo must tell exactly
// what it stored, a later line for a key replacing an earlier one.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "rules/cell_color_lookup.h"
#include "rules/color_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ostringstream echo;
    ColorRuleTable table;
    const Expected<void> accepted = parse_color_rules(text, table, echo);

    // A key never holds a separator, so the first space ends it.
    std::map<std::string, ColorValue, std::less<>> echoed;
    std::istringstream lines(echo.str());
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) {
            std::abort();
        }
        const std::string value = line.substr(space + 1);
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
            (value.size() > 1 && value[0] == '0') || value.size() > 10) {
            std::abort();
        }
        echoed.insert_or_assign(line.substr(0, space), static_cast<ColorValue>(std::stoull(value)));
    }
    if (echoed != table || table.contains(DEFAULT_RULE_KEY)) {
        std::abort();
    }
    // A refused rule is handed up as a piece of the text.
    if (!accepted && (accepted.error().kind != Failure::Kind::rule ||
                      text.find(accepted.error().subject) == std::string::npos)) {
        std::abort();
    }
    // The fast lookup agrees with the table on every key and on near misses.
    if (table.contains(std::string_view{})) {
        const CellColorLookup lookup(table);
        for (const auto& [key, color] : table) {
            if (lookup.color_for_cell(key) != color ||
                lookup.color_for_cell(key + "\x01") != color_for_cell(table, key + "\x01")) {
                std::abort();
            }
        }
    }
    return 0;
}
