#include "cli/terminal_notes.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/shown_text.h"

namespace {

// Five named at most, then how many more.
constexpr std::size_t NAMED = 5;

// Seven items give five names joined by commas, then " and 2 more"; an empty list gives an empty
// string.
template <class Item, class Name>
std::string first_named(const std::vector<Item>& items, const Name& name) {
    std::string text;
    const std::size_t named = std::min(items.size(), NAMED);
    for (std::size_t i = 0; i < named; ++i) {
        // `name` has to return a std::string, since the separator is a plain char pointer and two
        // of those cannot be added.
        text += (i > 0 ? ", " : "") + name(items[i]);
    }
    if (items.size() > named) {
        text += " and " + std::to_string(items.size() - named) + " more";
    }
    return text;
}

}  // namespace

std::string byte_order_mark_note(const RuleTextSlips& slips) {
    const std::string text = byte_order_mark_text(slips);
    return text.empty() ? text : "tessera: " + text + ".\n";
}

std::string rule_text_notes(const RuleTextSlips& slips) {
    std::string notes = byte_order_mark_note(slips);
    if (const std::size_t words = slips.words_without_equals.size(); words > 0) {
        notes += "tessera: " + std::to_string(words) +
                 (words == 1 ? " word of the rule text has no '=' and is no rule: "
                             : " words of the rule text have no '=' and are no rule: ") +
                 first_named(slips.words_without_equals, quoted_name) +
                 "; spaces, commas and semicolons separate rules, so a key cannot hold one.\n";
    }
    if (slips.carriage_return) {
        notes +=
            "tessera: the rule text holds carriage returns, which separate rules as spaces do.\n";
    }
    if (const std::size_t keys = slips.reset_keys.size(); keys > 0) {
        const auto key_and_times = [](const RuleTextSlips::ResetKey& reset) {
            return (reset.key.empty() ? std::string("the default") : quoted_name(reset.key)) +
                   " (" + std::to_string(reset.times) + " times)";
        };
        notes += "tessera: the rule text sets " + std::to_string(keys) +
                 (keys == 1 ? " key more than once with different colors; the last rule holds: "
                            : " keys more than once with different colors; the last rule of "
                              "each holds: ") +
                 first_named(slips.reset_keys, key_and_times) + ".\n";
    }
    if (!slips.cut_colors.empty()) {
        bool equals = false;
        std::size_t named = 0;
        const auto read_up_to = [&](const RuleTextSlips::CutColor& cut) {
            equals = equals || cut.rest.starts_with('=');
            const bool first = named++ == 0;
            return (first ? "the color of rule " : "of rule ") + quoted_name(cut.rule) +
                   (first ? " is read as " : " as ") + shown_text(cut.read) + " up to " +
                   quoted_name(cut.rest);
        };
        const std::string cuts = first_named(slips.cut_colors, read_up_to);
        notes += "tessera: " + cuts + (equals ? "; a key cannot hold '='.\n" : ".\n");
    }
    return notes;
}

std::string grid_notes(const Progress& progress, const char* input_path, std::uint64_t width,
                       std::uint64_t height) {
    const std::string input = quoted_name(input_path);
    const GridShape& shape = progress.shape;
    std::string notes;
    if (!progress.matched.load()) {
        notes += "tessera: no cell of " + input +
                 " matched a rule; every pixel has the default color.\n";
    }
    if (const std::uint64_t cut = progress.rows_cut.load(); cut > 0) {
        const std::string w = std::to_string(width);
        notes += "tessera: " + std::to_string(cut) + (cut == 1 ? " row of " : " rows of ") + input +
                 (cut == 1 ? " has" : " have") + " more cells than its width line (" + w +
                 "); the cells past " + w + " are not drawn.\n";
    }
    // One wide with a separator of another kind in a cell, or with cells
    // that no rule took, where the width line held more than one byte.
    if (width == 1 && (shape.separator_in_cell.load() ||
                       (shape.width_line_past_one_byte && !progress.matched.load()))) {
        notes += "tessera: the first line of " + input +
                 " holds no comma, so the picture is 1 pixel wide; cells are cut at commas "
                 "only.\n";
    }
    // A blank row is an empty cell in the first column, but for the one a
    // final line end starts.
    const std::uint64_t final_blank_row = shape.ends_in_line_feed ? 1 : 0;
    if (width >= 2 && shape.width_line_ends_in_comma && !shape.last_column_filled.load() &&
        !shape.empty_cell_inside.load() && shape.blank_rows.load() <= final_blank_row) {
        notes += "tessera: every row of " + input + " ends in a comma, so its last column (" +
                 std::to_string(width) + ") holds only empty cells, drawn in the default color.\n";
    }
    if (shape.ends_in_line_feed) {
        notes += "tessera: " + input + " ends in a line end, which starts one more row (" +
                 std::to_string(height) + "), drawn in the default color.\n";
    }
    return notes;
}
