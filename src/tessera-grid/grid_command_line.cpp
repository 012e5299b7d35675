#include "tessera-grid/grid_command_line.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "base/companion_line.h"
#include "tessera-grid/cell_values.h"

namespace {

constexpr int FROM = 256;  // long options alone
constexpr int BAND = 257;
constexpr int NODATA = 258;
constexpr int WORLD = 259;
constexpr int Y_UP = 260;
constexpr int HEADER = 261;
constexpr int ROW_NAMES = 262;
constexpr int CLASSES = 263;
constexpr int NAMES = 264;

constexpr option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"output", required_argument, nullptr, 'o'},
    {"from", required_argument, nullptr, FROM},
    {"band", required_argument, nullptr, BAND},
    {"nodata", required_argument, nullptr, NODATA},
    {"world", required_argument, nullptr, WORLD},
    {"y-up", no_argument, nullptr, Y_UP},
    {"header", no_argument, nullptr, HEADER},
    {"row-names", no_argument, nullptr, ROW_NAMES},
    {"classes", required_argument, nullptr, CLASSES},
    {"names", required_argument, nullptr, NAMES},
    {nullptr, 0, nullptr, 0},
};

constexpr const char* USAGE =
    " [options] <input>\n"
    "Writes the grid of a raster, of x,y,value lines or of a CSV file as tessera\n"
    "reads it, every cell's text its value:\n"
    "  tessera-grid dem.tif | tessera /dev/stdin -o dem.png -c \"$RULES\"\n"
    " -h --help             Display this usage information.\n"
    " -o --output <file>    Write the grid to this file, not to standard output.\n"
    "    --from <kind>      raster, xyz or csv; unnamed, lines of two numbers and\n"
    "                       a value are x,y,value, a file GDAL opens is a raster,\n"
    "                       the rest CSV.\n"
    "    --band <n>         The raster's band to read, 1 for the first (1).\n"
    "    --nodata <value>   The value that stands for no data, as the raster's\n"
    "                       band reads it; it and NaN become the key nodata.\n"
    "    --world <file>     Write where the picture lies as a world file.\n"
    "    --y-up             x,y,value: the top row is the lowest y, not the highest.\n"
    "    --header           CSV: the first line names the columns and is no row.\n"
    "    --row-names        CSV: the first cell of every line names its row.\n"
    "    --classes <b,...>  Bin each number: below the first bound the first name,\n"
    "                       from each bound on the next name.\n"
    "    --names <n,...>    The classes' names, one more than the bounds.\n";

[[noreturn]] void refuse(const char* program_name, const std::string& message) {
    refuse_companion_line(program_name, message.c_str());
}

std::vector<std::string_view> split_on_commas(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t comma = text.find(',');
        parts.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(comma + 1);
    }
}

InputKind kind_named(const char* program_name, std::string_view name) {
    if (name == "raster") {
        return InputKind::raster;
    }
    if (name == "xyz") {
        return InputKind::xyz;
    }
    if (name == "csv") {
        return InputKind::csv;
    }
    refuse(program_name, "--from takes raster, xyz or csv, not '" + std::string(name) + "'");
}

int band_named(const char* program_name, std::string_view text) {
    int band = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, band);
    if (error != std::errc{} || stop != end || band < 1) {
        refuse(program_name,
               "--band takes a band's number, 1 for the first, not '" + std::string(text) + "'");
    }
    return band;
}

std::vector<double> bounds_named(const char* program_name, std::string_view text) {
    std::vector<double> bounds;
    for (const std::string_view part : split_on_commas(text)) {
        const std::optional<double> bound = read_number(part);
        if (!bound || std::isnan(*bound)) {
            refuse(program_name,
                   "--classes takes numbers, and '" + std::string(part) + "' is none");
        }
        if (!bounds.empty() && *bound <= bounds.back()) {
            refuse(program_name,
                   "--classes takes rising numbers, and " + std::string(part) + " does not rise");
        }
        bounds.push_back(*bound);
    }
    return bounds;
}

std::vector<std::string> names_named(const char* program_name, std::string_view text) {
    std::vector<std::string> names;
    for (const std::string_view part : split_on_commas(text)) {
        if (part.empty() || std::ranges::any_of(part, separates_rules) ||
            part.find('=') != std::string_view::npos) {
            refuse(program_name,
                   "--names takes keys a rule can name, and '" + std::string(part) + "' is none");
        }
        names.emplace_back(part);
    }
    return names;
}

void check_together(const GridCommandLine& line) {
    if (line.class_names.empty() != line.class_bounds.empty()) {
        refuse(line.program_name, "--classes and --names come together");
    }
    if (!line.class_names.empty() && line.class_names.size() != line.class_bounds.size() + 1) {
        refuse(line.program_name, "--names takes one name more than --classes has bounds (" +
                                      std::to_string(line.class_bounds.size() + 1) + ", not " +
                                      std::to_string(line.class_names.size()) + ")");
    }
    if (line.output != nullptr && line.world != nullptr &&
        std::strcmp(line.output, line.world) == 0) {
        refuse(line.program_name, "--world and --output name the same file");
    }
}

}  // namespace

GridCommandLine parse_grid_command_line(int argc, char* argv[]) {
    GridCommandLine line;
    line.program_name = program_name_of(argc, argv, line.program_name);
    for (;;) {
        const int option = getopt_long(argc, argv, "ho:", LONG_OPTIONS, nullptr);
        if (option == -1) {
            break;
        }
        switch (option) {
            case 'h':
                print_companion_help(line.program_name, USAGE);
            case 'o':
                line.output = optarg;
                break;
            case FROM:
                line.kind = kind_named(line.program_name, optarg);
                break;
            case BAND:
                line.band = band_named(line.program_name, optarg);
                break;
            case NODATA:
                if (const std::optional<double> value = read_number(optarg);
                    !value || std::isnan(*value)) {
                    refuse(line.program_name,
                           "--nodata takes a number, and '" + std::string(optarg) + "' is none");
                }
                line.nodata = optarg;
                break;
            case WORLD:
                line.world = optarg;
                break;
            case Y_UP:
                line.y_up = true;
                break;
            case HEADER:
                line.header = true;
                break;
            case ROW_NAMES:
                line.row_names = true;
                break;
            case CLASSES:
                line.class_bounds = bounds_named(line.program_name, optarg);
                break;
            case NAMES:
                line.class_names = names_named(line.program_name, optarg);
                break;
            default:
                refuse_companion_line(line.program_name, nullptr);  // getopt_long has said what
        }
    }
    if (argc - optind != 1) {
        refuse_companion_line(line.program_name,
                              argc == optind ? "name the file to read" : "name one file");
    }
    line.input = argv[optind];
    check_together(line);
    return line;
}
