#include <FreeImage.h>

#include <cstdlib>
#include <iostream>
#include <new>

#include "cli/command_line.h"
#include "render/render_grid_image.h"
#include "render/replace_file.h"
#include "render/save_image.h"
#include "rules/color_rules.h"

namespace {

int run(const CommandLine& command_line) {
    ColorRuleTable table;
    if (!parse_color_rules(command_line.rule_text, table)) {
        return EXIT_FAILURE;
    }
    if (!table.contains(std::string_view{})) {
        refuse_command_line(command_line.program_name, NO_DEFAULT_RULE_MESSAGE);
    }
    // Before the input is read: a name that cannot be saved to is told at once.
    if (!can_save_image(command_line.output_path)) {
        return EXIT_FAILURE;
    }
    return render_grid_image(command_line.input_path, command_line.output_path, table)
               ? EXIT_SUCCESS
               : EXIT_FAILURE;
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
