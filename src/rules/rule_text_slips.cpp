#include "rules/rule_text_slips.h"

#include <optional>
#include <unordered_map>

#include "base/shown_text.h"
#include "rules/color_rules.h"
#include "rules/delimiter_classifier.h"

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

struct KeyRules {
    std::string key;
    ColorValue first_color = 0;
    std::size_t times = 0;
    bool colors_differ = false;
};

}  // namespace

RuleTextSlips find_rule_text_slips(std::string_view rule_text) {
    RuleTextSlips slips;
    slips.carriage_return = rule_text.find('\r') != std::string_view::npos;
    slips.byte_order_mark = rule_text.starts_with(BYTE_ORDER_MARK);
    std::vector<KeyRules> keys;
    std::unordered_map<std::string, std::size_t> index_of_key;  // 9000 rules fit in -c
    for (const std::string& token : split_on_delimiters(rule_text, RULE_DELIMITERS)) {
        std::optional<RuleWord> rule = read_rule(token);
        if (slips.byte_order_mark && slips.first_key.empty()) {
            slips.first_key = token.substr(0, token.find('='));
        }
        if (!rule) {
            slips.words_without_equals.push_back(token);
            continue;
        }
        if (!rule->color) {
            continue;
        }
        const ColorValue color = *rule->color;
        if (rule->unread > 0) {
            const std::string_view value = std::string_view(token).substr(token.find('=') + 1);
            const std::size_t read = value.size() - rule->unread;
            slips.cut_colors.push_back(
                {token, std::string(value.substr(0, read)), std::string(value.substr(read))});
        }
        const auto [at, first] = index_of_key.try_emplace(rule->key, keys.size());
        if (first) {
            keys.push_back({std::move(rule->key), color, 1, false});
            continue;
        }
        KeyRules& rules = keys[at->second];
        ++rules.times;
        rules.colors_differ = rules.colors_differ || color != rules.first_color;
    }
    for (KeyRules& rules : keys) {
        if (rules.colors_differ) {
            slips.reset_keys.push_back({std::move(rules.key), rules.times});
        }
    }
    return slips;
}

std::string byte_order_mark_text(const RuleTextSlips& slips) {
    if (!slips.byte_order_mark) {
        return {};
    }
    return "the rule text begins with a byte-order mark, which is part of its first key " +
           quoted_name(slips.first_key) + "; an editor's 'UTF-8 without BOM' leaves it out";
}
