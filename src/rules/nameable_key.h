#pragma once

#include <cstddef>
#include <string_view>

#include "rules/color_rules.h"

/// The longest text one argument of a command can be on Linux
/// (MAX_ARG_STRLEN, its terminating null included).
inline constexpr std::size_t LONGEST_ARGUMENT = 131072 - 1;

/// Whether a rule of a rule text can give `key` a color of its own: not the
/// empty key, which is the default's, nor `<default>`, which names it; no
/// byte that ends a rule's key (a separator, `=`); no byte-order mark in
/// front, which an editor may hide and tessera reads as a slip; and a rule
/// that reaches tessera as an argument: no NUL byte, which ends one (the
/// shell's `$(...)` drops it), and `KEY=RRGGBB` no longer than one.
constexpr bool can_be_named(std::string_view key) {
    constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
    constexpr std::size_t RULE_BEYOND_KEY = 7;  // "=RRGGBB"
    return !key.empty() && key != DEFAULT_RULE_KEY && !key.starts_with(BYTE_ORDER_MARK) &&
           key.find_first_of(std::string_view(", ;\t\n\v\f\r=\0", 10)) == std::string_view::npos &&
           key.size() + RULE_BEYOND_KEY <= LONGEST_ARGUMENT;
}
