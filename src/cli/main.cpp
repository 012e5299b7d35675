#include <FreeImage.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "cli/command_line.h"
#include "cli/status_line.h"
#include "render/render_grid_image.h"
#include "rules/color_rules.h"
#include "save/save_image.h"
#include "save/signal_cleanup.h"

namespace {

int run(const CommandLine& command_line) {
    ColorRuleTable table;
    errno = 0;
    if (!parse_color_rules(command_line.rule_text, table)) {
        return EXIT_FAILURE;
    }
    if (!table.contains(std::string_view{})) {
        refuse_command_line(command_line.program_name, NO_DEFAULT_RULE_MESSAGE);
    }
    // A lost echo is a failure that a caller reading it must hear of; the
    // errno of the write that failed is still the last one set.
    if (const int error = errno; !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::cerr << "Cannot write to standard output: " << std::strerror(error != 0 ? error : EIO)
                  << ".\n";
        return EXIT_FAILURE;
    }
    // Before the input is read: a name that cannot be saved to is told at once.
    if (!can_save_image(command_line.output_path)) {
        return EXIT_FAILURE;
    }
    if (!StatusLine::wanted()) {
        return render_grid_image(command_line.input_path, command_line.output_path, table)
                   ? EXIT_SUCCESS
                   : EXIT_FAILURE;
    }
    // On a terminal a long run shows where it is, and an all-default picture is told.
    Progress progress;
    bool rendered = false;
    {
        const StatusLine status_line(progress);
        rendered =
            render_grid_image(command_line.input_path, command_line.output_path, table, &progress);
    }
    if (rendered && !progress.matched.load()) {
        std::cerr << "tessera: no cell of '" << command_line.input_path
                  << "' matched a rule; every pixel has the default color.\n";
    }
    return rendered ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char* argv[]) {
    FreeImage_Initialise(TRUE);
    remove_temporary_files_on_signals();
    CommandLine command_line;
    parse_command_line(argc, argv, command_line);

    int status = EXIT_FAILURE;
    try {
        status = run(command_line);
    } catch (const std::bad_alloc&) {
        std::cerr << "Out of memory.\n";
    }
    FreeImage_DeInitialise();
    return status;
}
