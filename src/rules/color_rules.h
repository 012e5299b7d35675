#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/expected.h"

/// 0xAARRGGBB: red in bits 16-23, green 8-15, blue 0-7. Bits 24-31 are kept
/// and echoed but never drawn.
using ColorValue = std::uint32_t;

/// Key text -> color. Keys compare byte by byte as unsigned values; the empty
/// key holds the default rule. The transparent comparator lets a cell's
/// string_view be looked up without building a string.
using ColorRuleTable = std::map<std::string, ColorValue, std::less<>>;

/// How the rule text names the default rule; it is stored under the empty key.
inline constexpr std::string_view DEFAULT_RULE_KEY = "<default>";

/// Reads `text` as one hexadecimal number (optional sign, optional 0x prefix,
/// anything after the digits ignored). Empty when it holds no digit or more
/// than eight significant ones. `read`, when given, is set to how many bytes
/// of `text` the number took.
std::optional<ColorValue> parse_hex_color(std::string_view text, std::size_t* read = nullptr);

/// One word of a rule text read as a rule: its key, the empty key for
/// `<default>`, and its color, empty when the text after `=` is no number.
struct RuleWord {
    std::string key;
    std::optional<ColorValue> color;
    std::size_t unread = 0;  // the bytes after `=` that the color's number left unread
};

/// Why `rule`, whose color is no number, is refused, as every program tells
/// it: what is wrong and how to write it, without a full stop.
std::string invalid_rule_text(std::string_view rule);

/// `word` as a rule; empty for a word without `=`, which is no rule.
std::optional<RuleWord> read_rule(std::string_view word);

/// Cuts `rule_text` into rules, echoes each to `echo` as "<key> <decimal
/// value>\n" (flushed per line) and stores it in `table`, a later rule
/// replacing an earlier one of the same key. Stops at the first rule whose
/// color is not a number, without echoing or storing it, and hands it up as a
/// `Failure::rule`. Whether the echo was written is for the caller, who owns
/// `echo`, to judge.
Expected<void> parse_color_rules(std::string_view rule_text, ColorRuleTable& table,
                                 std::ostream& echo);

/// The color of the rule whose key equals `cell` exactly, else the default
/// rule's color (0 should the table lack even that).
ColorValue color_for_cell(const ColorRuleTable& table, std::string_view cell);
