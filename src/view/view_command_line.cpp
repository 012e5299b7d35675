/*
 * Turns the argument vector into a `ViewCommandLine`, or ends the process with help or a refusal.
 * Options are read first, and what getopt_long leaves from `optind` on is split into the pictures
 * and, last, the directory. Nothing is copied but pointers, so the result is good only as long as
 * `argv` is. Whether the files exist is not looked at here.
 */
#include "view/view_command_line.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "base/standard_output.h"

namespace {

constexpr option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"colors", required_argument, nullptr, 'c'},
    {nullptr, 0, nullptr, 0},
};

constexpr const char* USAGE =
    " [options] <picture>... <directory>\n"
    "Makes <directory> a page that shows the picture, zoomable from the whole down\n"
    "to single pixels, in a browser from the file system or from any web server.\n"
    "Several pictures are bands of one, top to bottom, as the bands that tessera\n"
    "draws from parts of a grid.\n"
    " -h --help          Display this usage information.\n"
    " -c --colors <rule> The rules the picture was drawn with, as tessera took them:\n"
    "                    the page then shows them as a legend, and the key of the\n"
    "                    cell under the pointer.\n";

[[noreturn]] void refuse(const char* program_name, const char* message) {
    if (message != nullptr) {
        (void)std::fprintf(stderr, "%s: %s\n", program_name, message);
    }
    (void)std::fprintf(stderr, "Try '%s --help' for more information.\n", program_name);
    std::exit(EXIT_FAILURE);
}

}  // namespace

ViewCommandLine parse_view_command_line(int argc, char* argv[]) {
    ViewCommandLine line;
    // A caller of exec may pass no name or an empty one; the default name then stands in the
    // messages.
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
        line.program_name = argv[0];
    }
    for (;;) {
        const int option = getopt_long(argc, argv, "hc:", LONG_OPTIONS, nullptr);
        if (option == -1) {
            break;
        }
        switch (option) {
            case 'h': {
                StandardOutput standard_output;
                standard_output.stream() << "Usage: " << line.program_name << USAGE;
                // Help that never reached its reader is no success.
                if (const Expected<void> written = standard_output.check(); !written) {
                    (void)std::fprintf(stderr, "%s: %s\n", line.program_name,
                                       written.error().reason.c_str());
                    std::exit(EXIT_FAILURE);
                }
                std::exit(EXIT_SUCCESS);
            }
            case 'c':
                // Given twice, the last rule text wins.
                line.rule_text = optarg;
                break;
            default:
                refuse(line.program_name, nullptr);  // getopt_long has said what
        }
    }
    // GNU getopt_long moves operands behind the options as it goes, so by now they are the `argc -
    // optind` last arguments, wherever the options stood.
    if (argc - optind < 2) {
        refuse(line.program_name, argc - optind == 1
                                      ? "name the directory for the page after the picture"
                                      : "name a picture and the directory for its page");
    }
    // For "a.png b.png page" this takes the first two, in the order given, which is the bands'
    // order from top to bottom; "page" is the directory.
    line.pictures.assign(argv + optind, argv + argc - 1);
    line.directory = argv[argc - 1];
    return line;
}
