#include "cli/failure_message.h"

#include "base/shown_text.h"
#include "base/standard_output.h"
#include "rules/color_rules.h"

std::string failure_message(const Failure& failure, const CommandLine& command_line) {
    constexpr const char* COULD_NOT_SAVE = "Could not save image.\n";
    const std::string reason = failure.reason + ".\n";
    switch (failure.kind) {
        case Failure::Kind::rule:
            return invalid_rule_text(failure.subject) + ".\n";
        case Failure::Kind::standard_output:
            return cannot_write_standard_output(failure.reason) + ".\n";
        case Failure::Kind::input:
            return "Cannot read input file " + quoted_name(command_line.input_path) + ": " + reason;
        case Failure::Kind::picture:
            return "Cannot make a picture of " + failure.subject + " pixels: " + reason +
                   COULD_NOT_SAVE;
        case Failure::Kind::memory:
            return "Out of memory.\n";
        case Failure::Kind::output:
            // FreeImage may refuse a picture without a word: then only the last line.
            if (failure.reason.empty()) {
                return COULD_NOT_SAVE;
            }
            return "Cannot save to " + quoted_name(command_line.output_path) + ": " + reason +
                   COULD_NOT_SAVE;
    }
    return COULD_NOT_SAVE;
}
