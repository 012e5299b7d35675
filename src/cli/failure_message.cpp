/*
 * Turns a failure into the text for standard error: its kind picks the sentence, and the input and
 * output paths come from the command line, not from the failure.
 */
#include "cli/failure_message.h"

#include "base/shown_text.h"

std::string failure_message(const Failure& failure, const CommandLine& command_line) {
    constexpr const char* COULD_NOT_SAVE = "Could not save image.\n";
    // An empty reason still gives ".\n" here, so the output case tests failure.reason itself.
    const std::string reason = failure.reason + ".\n";
    switch (failure.kind) {
        case Failure::Kind::rule:
            // "1 = FF0000" reaches the parser as "1", "=" and "FF0000".
            return "Invalid color in rule \"" + shown_text(failure.subject) + "\": " +
                   (failure.subject.starts_with('=')
                        ? "spaces, commas and semicolons separate rules; write 1=FF0000, not "
                          "1 = FF0000.\n"
                        : "a color is hexadecimal digits, such as FF0000 for red.\n");
        // This case must not touch the command line's paths: print_help passes an empty
        // CommandLine, in which they are null.
        case Failure::Kind::standard_output:
            return "Cannot write to standard output: " + reason;
        case Failure::Kind::input:
            return "Cannot read input file '" + shown_text(command_line.input_path) +
                   "': " + reason;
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
            return "Cannot save to '" + shown_text(command_line.output_path) + "': " + reason +
                   COULD_NOT_SAVE;
    }
    // Reached only by a kind that no case names.
    return COULD_NOT_SAVE;
}
