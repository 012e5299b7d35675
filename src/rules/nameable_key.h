#pragma once

#include <string_view>

#include "rules/color_rules.h"

/// Whether a rule of a rule text can give `key` a color of its own: not the
/// empty key, which is the default's, nor `<default>`, which names it; no
/// byte that ends a rule's key (a separator, `=`); and no byte-order mark in
/// front, which an editor may hide and tessera reads as a slip.
constexpr bool can_be_named(std::string_view key) {
    constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
    return !key.empty() && key != DEFAULT_RULE_KEY && !key.starts_with(BYTE_ORDER_MARK) &&
           key.find_first_of(", ;\t\n\v\f\r=") == std::string_view::npos;
}
