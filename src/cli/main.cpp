#include <FreeImage.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <new>

#include "base/expected.h"
#include "base/shown_text.h"
#include "cli/command_line.h"
#include "cli/failure_message.h"
#include "cli/standard_output.h"
#include "cli/status_line.h"
#include "render/render_grid_image.h"
#include "rules/color_rules.h"
#include "save/save_image.h"
#include "save/signal_cleanup.h"

namespace {

// On a terminal a long run shows where it is, and an all-default picture and
// rows cut at the width are told.
Expected<void> draw_and_save(const CommandLine& command_line, const ColorRuleTable& table) {
    if (!StatusLine::wanted()) {
        return render_grid_image(command_line.input_path, command_line.output_path, table);
    }
    Progress progress;
    Expected<void> rendered;
    {
        const StatusLine status_line(progress);
        rendered =
            render_grid_image(command_line.input_path, command_line.output_path, table, &progress);
    }
    if (!rendered || !StatusLine::wanted()) {
        return rendered;  // a run that ends in the background writes nothing more there
    }
    const std::string input = shown_text(command_line.input_path);
    if (!progress.matched.load()) {
        std::cerr << "tessera: no cell of '" << input
                  << "' matched a rule; every pixel has the default color.\n";
    }
    if (const std::uint64_t cut = progress.rows_cut.load(); cut > 0) {
        const std::uint64_t width = progress.width.load();
        std::cerr << "tessera: " << cut << (cut == 1 ? " row of '" : " rows of '") << input
                  << (cut == 1 ? "' has" : "' have") << " more cells than its width line (" << width
                  << "); the cells past " << width << " are not drawn.\n";
    }
    return rendered;
}

}  // namespace

int main(int argc, char* argv[]) {
    FreeImage_Initialise(TRUE);
    remove_temporary_files_on_signals();
    CommandLine command_line;
    parse_command_line(argc, argv, command_line);

    // Each step hands up what failed, and the first failure ends the run here.
    int status = EXIT_FAILURE;
    try {
        ColorRuleTable table;
        errno = 0;
        Expected<void> done = parse_color_rules(command_line.rule_text, table);
        if (done && !table.contains(std::string_view{})) {
            // Refused as the command line is: the rules without a default are no run at all.
            refuse_command_line(command_line.program_name, NO_DEFAULT_RULE_MESSAGE);
        }
        if (done) {
            done = check_standard_output();  // a lost echo is a failure
        }
        if (done) {
            // Before the input is read: a name that cannot be saved to is told at once.
            done = check_output_can_be_saved(command_line.output_path, command_line.input_path);
        }
        if (done) {
            done = draw_and_save(command_line, table);
        }
        if (done) {
            status = EXIT_SUCCESS;
        } else {
            std::cerr << failure_message(done.error(), command_line);
        }
    } catch (const std::bad_alloc&) {
        std::cerr << "Out of memory.\n";
    }
    FreeImage_DeInitialise();
    return status;
}
