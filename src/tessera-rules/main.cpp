#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/companion_line.h"
#include "base/refusal.h"
#include "base/shown_text.h"
#include "base/signals.h"
#include "base/standard_output.h"
#include "grid/input_file.h"
#include "rules/color_rules.h"
#include "rules/nameable_key.h"
#include "rules/rule_text_slips.h"
#include "tessera-rules/key_counts.h"
#include "tessera-rules/keys_command_line.h"
#include "tessera-rules/rule_text.h"

namespace {

// What a run has to tell: on success its notes, else why it failed; each a
// whole message without the program's name or a line end.
struct Told {
    std::vector<std::string> notes;
};

// The rules a run is given, as tessera reads them; a color that is no
// number is refused in tessera's words.
Outcome<ColorRuleTable> read_given_rules(const KeysCommandLine& line) {
    ColorRuleTable given;
    if (line.rule_text == nullptr) {
        return given;
    }
    std::ostringstream echo;  // tessera's echo is for tessera's runs
    if (const Expected<void> parsed = parse_color_rules(line.rule_text, given, echo); !parsed) {
        return Refusal{invalid_rule_text(parsed.error().subject)};
    }
    return given;
}

// How many rules of `text` fit in one argument, the default's included.
std::size_t rules_that_fit(const std::string& text) {
    std::size_t rules = 0;
    for (std::size_t at = 0; at < text.size() && at <= LONGEST_ARGUMENT; ++at) {
        rules += text[at] == ';' || text[at] == '\n' ? 1 : 0;
    }
    return rules;
}

Outcome<Told> run(const KeysCommandLine& line) {
    Told told;
    if (line.rule_text != nullptr) {
        if (std::string mark = byte_order_mark_text(find_rule_text_slips(line.rule_text));
            !mark.empty()) {
            told.notes.push_back(std::move(mark));
        }
    }
    const Outcome<ColorRuleTable> given = read_given_rules(line);
    if (!given) {
        return given.error();
    }
    GridKeys keys;
    for (const char* grid : line.grids) {
        const Expected<InputFile> input = InputFile::open(grid);
        Expected<GridKeys> counted = input ? count_keys(*input) : Expected<GridKeys>(input.error());
        if (!counted) {
            return Refusal{"cannot read " + quoted_name(grid) + ": " + counted.error().reason};
        }
        keys.merge(*counted);
    }
    const GridRules rules =
        make_rules(keys, *given, Coloring{line.ordered, line.first, line.no_data});
    StandardOutput standard_output;
    if (line.counts) {
        write_counts(rules, standard_output.stream());
    } else {
        const std::string text = rule_text(rules);
        standard_output.stream() << text;
        if (text.size() - 1 > LONGEST_ARGUMENT) {
            told.notes.push_back("the rule text is " + std::to_string(text.size() - 1) +
                                 " bytes, longer than one argument of a command can be (" +
                                 std::to_string(LONGEST_ARGUMENT) + "); its first " +
                                 std::to_string(rules_that_fit(text)) + " rules fit");
        }
    }
    if (const Expected<void> written = standard_output.check(); !written) {
        return Refusal{cannot_write_standard_output(written.error().reason)};
    }
    if (std::string unnamed = unnamed_message(rules); !unnamed.empty()) {
        told.notes.push_back(std::move(unnamed));
    }
    return told;
}

}  // namespace

int main(int argc, char* argv[]) {
    catch_ending_signals(OnEndingSignal::end_at_once);
    const KeysCommandLine line = parse_keys_command_line(argc, argv);
    Outcome<Told> done = Refusal{"out of memory"};
    try {
        done = run(line);
    } catch (const std::bad_alloc&) {
        // `done` says so
    }
    if (!done) {
        tell(line.program_name, done.error().message);
        return EXIT_FAILURE;
    }
    for (const std::string& note : done->notes) {
        tell(line.program_name, note);
    }
    return EXIT_SUCCESS;
}
