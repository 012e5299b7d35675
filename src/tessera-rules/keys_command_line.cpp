#include "tessera-rules/keys_command_line.h"

#include <getopt.h>

#include <algorithm>
#include <string_view>

#include "base/companion_line.h"

namespace {

std::vector<std::string> keys_in(std::string_view list) {
    std::vector<std::string> keys;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) {
            keys.emplace_back(list.substr(at, comma - at));
        }
        at = comma + 1;
    }
    return keys;
}

constexpr int COUNTS = 256;  // long options alone
constexpr int ORDERED = 257;
constexpr int NODATA = 258;

constexpr option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"colors", required_argument, nullptr, 'c'},
    {"counts", no_argument, nullptr, COUNTS},
    {"ordered", optional_argument, nullptr, ORDERED},
    {"nodata", required_argument, nullptr, NODATA},
    {nullptr, 0, nullptr, 0},
};

constexpr const char* USAGE =
    " [options] <grid>...\n"
    "Prints a rule text for tessera that gives every key the grid's cells hold a\n"
    "color of its own, the keys most cells hold first:\n"
    "  tessera grid.csv -o map.png -c \"$(tessera-rules grid.csv)\"\n"
    "Several grids are counted together, so that all of them (the frames of a\n"
    "simulation, the levels of a game) take one palette.\n"
    " -h --help          Display this usage information.\n"
    " -c --colors <rule> Keep the colors these rules give, the default's too, and\n"
    "                    add a rule for every key they do not name.\n"
    "    --counts        Print a line for each rule instead: the cells it colors,\n"
    "                    its key and its color as tessera echoes it.\n"
    "    --ordered[=<key,...>]\n"
    "                    Give the keys in their order colors along a ramp, dark\n"
    "                    to light: the keys named first, as named, then the rest\n"
    "                    (numbers by value, then by their bytes); the key nodata\n"
    "                    in a grey off the ramp.\n"
    "    --nodata <key,...>\n"
    "                    With --ordered, these keys too stand for no data.\n";

}  // namespace

KeysCommandLine parse_keys_command_line(int argc, char* argv[]) {
    KeysCommandLine line;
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
            case COUNTS:
                line.counts = true;
                break;
            case ORDERED:
                line.ordered = true;
                if (optarg != nullptr) {
                    line.first = keys_in(optarg);
                }
                break;
            case NODATA:
                for (std::string& key : keys_in(optarg)) {
                    line.no_data.push_back(std::move(key));
                }
                break;
            default:
                refuse_companion_line(line.program_name, nullptr);  // getopt_long has said what
        }
    }
    if (argc == optind) {
        refuse_companion_line(line.program_name, "name the grid whose keys to color");
    }
    if (!line.no_data.empty() && !line.ordered) {
        refuse_companion_line(line.program_name, "--nodata goes with --ordered");
    }
    line.grids.assign(argv + optind, argv + argc);
    return line;
}
