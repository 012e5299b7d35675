#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "rules/color_rules.h"
#include "tessera-rules/key_counts.h"

/// The rules for a grid's keys: the default, then every key a rule can name,
/// most cells first or in the keys' order, then the keys that the user's rules
/// name and no cell holds.
struct GridRules {
    struct Rule {
        std::string key;
        std::uint64_t cells = 0;
        ColorValue color = 0;
    };
    ColorValue default_color = 0;
    std::uint64_t default_cells = 0;  // the pixels no rule matches, short rows' included
    std::vector<Rule> rules;
    std::vector<KeyCounts::Key> unnamed;  // keys no rule can name, most cells first
};

/// The neutral grey of the default where the user's rules give none.
inline constexpr ColorValue GREY = 0x808080;

/// The grey of the keys that stand for no data, off the ramp: lighter than
/// the default's grey and unlike every color of the ramp.
inline constexpr ColorValue NODATA_GREY = 0xBDBDBD;

/// How the keys are colored: each apart from the others, or along a ramp in
/// their order: the keys `first` names in its order, then the rest (numbers
/// by value, then by bytes), and off the ramp, in `NODATA_GREY`, the key
/// `nodata` and the keys `no_data` names.
struct Coloring {
    bool ordered = false;
    std::vector<std::string> first;
    std::vector<std::string> no_data;
};

/// Every key of `keys` a rule, with the color `given` has for it, else a
/// color of a palette that takes none of `given`'s colors; or, ordered, each
/// the color of its place along the ramp.
GridRules make_rules(const GridKeys& keys, const ColorRuleTable& given,
                     const Coloring& coloring = {});

/// `<default>=808080;key=RRGGBB;...` and a line end, as tessera takes it.
std::string rule_text(const GridRules& rules);

/// One line a rule, the default's first: its cells, its key and its color
/// as tessera echoes one.
void write_counts(const GridRules& rules, std::ostream& out);

/// What to tell of the keys no rule can name, without a full stop, or nothing
/// when there are none.
std::string unnamed_message(const GridRules& rules);
