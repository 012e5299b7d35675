#include "view/view_command_line.h"

#include <getopt.h>

#include "base/companion_line.h"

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

}  // namespace

ViewCommandLine parse_view_command_line(int argc, char* argv[]) {
    ViewCommandLine line;
    line.program_name = program_name_of(argc, argv, line.program_name);
    for (;;) {
        const int option = getopt_long(argc, argv, "hc:", LONG_OPTIONS, nullptr);
        if (option == -1) {
            break;
        }
        switch (option) {
            case 'h':
                print_companion_help(line.program_name, USAGE);
            case 'c':
                line.rule_text = optarg;
                break;
            default:
                refuse_companion_line(line.program_name, nullptr);  // getopt_long has said what
        }
    }
    if (argc - optind < 2) {
        refuse_companion_line(line.program_name,
                              argc - optind == 1
                                  ? "name the directory for the page after the picture"
                                  : "name a picture and the directory for its page");
    }
    line.pictures.assign(argv + optind, argv + argc - 1);
    line.directory = argv[argc - 1];
    return line;
}
