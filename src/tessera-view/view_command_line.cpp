#include "tessera-view/view_command_line.h"

#include <getopt.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/companion_line.h"
#include "base/shown_text.h"
#include "tessera-view/parts/part_format.h"
#include "tessera-view/pyramid/pyramid_shape.h"

namespace {

constexpr int PART_OPTION = 256;  // long options alone
constexpr int FRAMES_OPTION = 257;
constexpr int ANIMATION_OPTION = 258;
constexpr int RATE_OPTION = 259;
constexpr std::uint64_t MOST_RATE = 100;

constexpr option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"colors", required_argument, nullptr, 'c'},
    {"part", required_argument, nullptr, PART_OPTION},
    {"frames", no_argument, nullptr, FRAMES_OPTION},
    {"animation", required_argument, nullptr, ANIMATION_OPTION},
    {"rate", required_argument, nullptr, RATE_OPTION},
    {nullptr, 0, nullptr, 0},
};

constexpr const char* USAGE =
    " [options] <picture>... <directory>\n"
    "   or: tessera-view --animation <file> [--rate <n>] <frame>...\n"
    "Makes <directory> a page that shows the picture, zoomable from the whole down\n"
    "to single pixels, in a browser from the file system or from any web server.\n"
    "Several pictures are bands of one, top to bottom, as the bands that tessera\n"
    "draws from parts of a grid; several parts, made with --part, are merged into\n"
    "the page of the grid in the same way.\n"
    " -h --help          Display this usage information.\n"
    " -c --colors <rule> The rules the picture was drawn with, as tessera took them:\n"
    "                    the page then shows them as a legend, and the key of the\n"
    "                    cell under the pointer.\n"
    "    --part <i>/<rows> Make <directory> the part of the page that the one\n"
    "                    picture given, band <i> (from 1) of a grid cut every\n"
    "                    <rows> rows (a multiple of 256), makes where it is drawn.\n"
    "    --frames        The pictures are frames of one size, a simulation's steps:\n"
    "                    make one page that steps through them, in the order given.\n"
    "    --animation <file> Write the frames given, PNGs of one size, to <file> as\n"
    "                    an animated PNG, exact frame by frame; no page is made.\n"
    "    --rate <n>      Its frames a second, 1 to 100; 10 unless given.\n";

// A number of decimal digits alone, else 0.
std::uint64_t whole_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() ? value : 0;
}

// I/ROWS into the line, or the process ends with why not.
void read_part(ViewCommandLine& line, std::string_view text) {
    const std::size_t slash = text.find('/');
    const std::uint64_t band =
        slash == std::string_view::npos ? 0 : whole_number(text.substr(0, slash));
    const std::uint64_t rows =
        slash == std::string_view::npos ? 0 : whole_number(text.substr(slash + 1));
    if (band == 0 || rows == 0) {
        const std::string message =
            "--part takes <i>/<rows>, band <i> (from 1) of a grid cut every "
            "<rows> rows, such as 3/2048, not " +
            quoted_name(text);
        refuse_companion_line(line.program_name, message.c_str());
    }
    if (rows % TILE_SIZE != 0) {
        const std::uint64_t below = rows / TILE_SIZE * TILE_SIZE;
        const std::string message =
            "--part: <rows> is a multiple of 256, so that each band's tiles are whole; " +
            std::to_string(rows) + " is not: " +
            (below == 0 ? "256 is the nearest"
                        : std::to_string(below) + " and " + std::to_string(below + TILE_SIZE) +
                              " are the nearest");
        refuse_companion_line(line.program_name, message.c_str());
    }
    line.part_band = band;
    line.part_rows = rows;
}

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
            case PART_OPTION:
                read_part(line, optarg);
                break;
            case FRAMES_OPTION:
                line.mode = ViewMode::frames;
                break;
            case ANIMATION_OPTION:
                line.animation = optarg;
                break;
            case RATE_OPTION: {
                const std::uint64_t rate = whole_number(optarg);
                if (rate == 0 || rate > MOST_RATE) {
                    const std::string message =
                        "--rate takes the frames a second, 1 to 100, not " + quoted_name(optarg);
                    refuse_companion_line(line.program_name, message.c_str());
                }
                line.rate = static_cast<unsigned>(rate);
                break;
            }
            default:
                refuse_companion_line(line.program_name, nullptr);  // getopt_long has said what
        }
    }
    if (line.animation != nullptr) {
        if (line.mode == ViewMode::frames || line.part_rows > 0) {
            refuse_companion_line(line.program_name,
                                  "--animation makes a file of the frames, not a page nor a part");
        }
        if (argc == optind) {
            refuse_companion_line(line.program_name, "name the frames of the animation");
        }
        line.pictures.assign(argv + optind, argv + argc);
        line.mode = ViewMode::animation;
        return line;
    }
    if (line.part_rows > 0 && line.mode == ViewMode::frames) {
        refuse_companion_line(line.program_name, "--frames makes a page, --part a part: not both");
    }
    if (line.part_rows > 0 && argc - optind != 2) {
        refuse_companion_line(
            line.program_name,
            "with --part, name one picture, a band, and the directory for its part");
    }
    if (argc - optind < 2) {
        refuse_companion_line(line.program_name,
                              argc - optind == 1
                                  ? "name the directory for the page after the picture"
                                  : "name a picture and the directory for its page");
    }
    line.pictures.assign(argv + optind, argv + argc - 1);
    line.directory = argv[argc - 1];
    if (line.part_rows > 0) {
        line.mode = ViewMode::part;
    } else if (line.mode != ViewMode::frames && is_part(line.pictures.front())) {
        line.mode = ViewMode::merge;
    }
    return line;
}
