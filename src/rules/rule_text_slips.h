#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// What in a rule text that parsed makes it likely not the rules its writer
/// meant: each is a rule text working as it should, on words a user took for
/// something else.
struct RuleTextSlips {
    /// A key set by rules of different colors, and by how many rules in all.
    struct ResetKey {
        std::string key;  // empty for the default rule
        std::size_t times = 0;
    };

    /// Every word without `=`, in order: `high mountains=FF0000` is `high`
    /// and a rule for `mountains`.
    std::vector<std::string> words_without_equals;
    /// A carriage return, which a rule text written on Windows holds at each
    /// line end, separates rules as a space does.
    bool carriage_return = false;
    /// In the order of each key's first rule.
    std::vector<ResetKey> reset_keys;
    /// The text begins with a UTF-8 byte-order mark (what Windows editors
    /// save), which is then part of its first word: `first_key` is that
    /// word's key, or the word where it has no `=`.
    bool byte_order_mark = false;
    std::string first_key;
    /// A rule whose color the hex reader stops in before its end
    /// (`a=b=00FF00` is the color b), with what was read and what was not.
    struct CutColor {
        std::string rule;
        std::string read;
        std::string rest;
    };
    std::vector<CutColor> cut_colors;
};

/// Reads `rule_text` as `parse_color_rules` does, for the slips alone.
RuleTextSlips find_rule_text_slips(std::string_view rule_text);

/// Of a byte-order mark that begins the rule text, what every program tells,
/// without a full stop; nothing where there is none.
std::string byte_order_mark_text(const RuleTextSlips& slips);
