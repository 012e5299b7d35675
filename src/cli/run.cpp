#include "cli/run.h"

#include <cstdint>
#include <iostream>
#include <optional>
#include <string_view>

#include "base/standard_output.h"
#include "cli/picture_check.h"
#include "cli/status_line.h"
#include "cli/terminal_notes.h"
#include "picture/picture_size.h"
#include "render/draw_input.h"
#include "render/memory_available.h"
#include "rules/color_rules.h"
#include "rules/rule_text_slips.h"
#include "save/resolved_output.h"
#include "save/save_image.h"

namespace {

// A file is read twice: counted, its picture checked before anything is
// drawn, then drawn as it is read again.
Expected<Picture> draw_regular_file(const InputFile& input, const ColorRuleTable& table,
                                    const PictureCheck& check, Progress* progress) {
    const Expected<CountedFile> counted = count_file(input, table, progress);
    if (!counted) {
        return counted.error();
    }
    if (Expected<void> fits = check(counted->size(), memory_available()); !fits) {
        return fits.error();
    }
    return draw_file(*counted, table, progress);
}

}  // namespace

Expected<void> run(const CommandLine& command_line) {
    const char* const input_path = command_line.input_path;
    const char* const output_path = command_line.output_path;

    // The rules, each echoed as it is read; without a default rule there is no
    // run at all, and the command line is refused.
    ColorRuleTable table;
    StandardOutput standard_output;
    if (Expected<void> parsed =
            parse_color_rules(command_line.rule_text, table, standard_output.stream());
        !parsed) {
        return parsed;
    }
    if (!table.contains(std::string_view{})) {
        // A byte-order mark that hid `<default>` is told before the usage.
        if (StatusLine::wanted()) {
            std::cerr << byte_order_mark_note(find_rule_text_slips(command_line.rule_text))
                      << std::flush;
        }
        refuse_command_line(command_line.program_name, NO_DEFAULT_RULE_MESSAGE);
    }

    // A lost echo, and an output that cannot take the picture, are told before
    // the input is read.
    if (Expected<void> echoed = standard_output.check(); !echoed) {
        return echoed;
    }
    const Expected<ResolvedOutput> output = resolve_output(output_path, input_path);
    if (!output) {
        return output.error();
    }

    // On a terminal, what the rules likely do not mean, then where the run
    // is; the line goes before any message.
    std::optional<Progress> progress;
    std::optional<StatusLine> status_line;
    if (StatusLine::wanted()) {
        std::cerr << rule_text_notes(find_rule_text_slips(command_line.rule_text)) << std::flush;
        progress.emplace();
        if (StatusLine::terminal_erases()) {
            status_line.emplace(*progress);
        }
    }
    Progress* const shown = progress ? &*progress : nullptr;

    const Expected<InputFile> input = InputFile::open(input_path);
    if (!input) {
        return input.error();
    }
    // The picture's size, memory and format, checked as soon as they are known.
    const PictureCheck check = [&](const PictureSize& size, std::uint64_t available) {
        return check_picture(input_path, output->format(), size, available);
    };
    const Expected<Picture> picture =
        input->regular() ? draw_regular_file(*input, table, check, shown)
                         : draw_stream_input(*input, table, memory_available(), check, shown);
    if (!picture) {
        return picture.error();
    }

    if (Expected<void> saved = save_image(picture->bitmap(), *output, input->status(), shown);
        !saved) {
        return saved;
    }

    status_line.reset();
    // A run that ends in the background writes nothing more to the terminal.
    if (progress && StatusLine::wanted()) {
        std::cerr << grid_notes(*progress, input_path, picture->width(), picture->height())
                  << std::flush;
    }
    return {};
}
