#include <cstdlib>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "base/shown_text.h"
#include "base/signals.h"
#include "base/standard_output.h"
#include "grid/input_file.h"
#include "keys/key_counts.h"
#include "keys/keys_command_line.h"
#include "keys/rule_text.h"
#include "rules/color_rules.h"

namespace {

// The longest text one argument of a command can be on Linux
// (MAX_ARG_STRLEN, its terminating null included).
constexpr std::size_t LONGEST_ARGUMENT = 131072 - 1;

// The rules a run is given, as tessera would read them; a color that is no
// number is refused as tessera refuses it.
bool read_given_rules(const KeysCommandLine& line, ColorRuleTable& given) {
    if (line.rule_text == nullptr) {
        return true;
    }
    std::ostringstream echo;  // tessera's echo is for tessera's runs
    if (const Expected<void> parsed = parse_color_rules(line.rule_text, given, echo); !parsed) {
        std::cerr << line.program_name << ": invalid color in rule \""
                  << shown_text(parsed.error().subject)
                  << "\": a color is hexadecimal digits, such as FF0000 for red.\n";
        return false;
    }
    return true;
}

// How many rules of `text` fit in one argument, the default's included.
std::size_t rules_that_fit(const std::string& text) {
    std::size_t rules = 0;
    for (std::size_t at = 0; at < text.size() && at <= LONGEST_ARGUMENT; ++at) {
        rules += text[at] == ';' || text[at] == '\n' ? 1 : 0;
    }
    return rules;
}

int run(const KeysCommandLine& line) {
    ColorRuleTable given;
    if (!read_given_rules(line, given)) {
        return EXIT_FAILURE;
    }
    const Expected<InputFile> input = InputFile::open(line.grid);
    Expected<GridKeys> keys = input ? count_keys(*input) : Expected<GridKeys>(input.error());
    if (!keys) {
        std::cerr << line.program_name << ": cannot read '" << shown_text(line.grid)
                  << "': " << keys.error().reason << ".\n";
        return EXIT_FAILURE;
    }
    const GridRules rules =
        make_rules(*keys, given, line.ordered ? Coloring::ordered : Coloring::apart);
    StandardOutput standard_output;
    if (line.counts) {
        write_counts(rules, standard_output.stream());
    } else {
        const std::string text = rule_text(rules);
        standard_output.stream() << text;
        if (text.size() - 1 > LONGEST_ARGUMENT) {
            std::cerr << line.program_name << ": the rule text is " << text.size() - 1
                      << " bytes, longer than one argument of a command can be ("
                      << LONGEST_ARGUMENT << "); its first " << rules_that_fit(text)
                      << " rules fit.\n";
        }
    }
    if (const Expected<void> written = standard_output.check(); !written) {
        std::cerr << line.program_name
                  << ": cannot write to standard output: " << written.error().reason << ".\n";
        return EXIT_FAILURE;
    }
    if (const std::string unnamed = unnamed_message(rules); !unnamed.empty()) {
        std::cerr << line.program_name << ": " << unnamed << '\n';
    }
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char* argv[]) {
    catch_ending_signals(OnEndingSignal::end_at_once);
    const KeysCommandLine line = parse_keys_command_line(argc, argv);
    try {
        return run(line);
    } catch (const std::bad_alloc&) {
        std::cerr << line.program_name << ": out of memory.\n";
        return EXIT_FAILURE;
    }
}
