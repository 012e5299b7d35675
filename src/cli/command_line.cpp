#include "cli/command_line.h"

#include <getopt.h>

#include <cstdlib>
#include <iostream>

#include "base/companion_line.h"
#include "base/standard_output.h"
#include "cli/failure_message.h"

namespace {

// Used in the usage line when the process was started without a program name
// (which Linux hands over as an empty first word).
constexpr const char* FALLBACK_PROGRAM_NAME = "tessera";

constexpr const char* SHORT_OPTIONS = "ho:c:";

constexpr option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"output", required_argument, nullptr, 'o'},
    {"colors", required_argument, nullptr, 'c'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

namespace {

void write_usage(const char* program_name, std::ostream& stream) {
    stream << "Usage: " << program_name << " <inputfile> [options]\n"
           << " -h --help          Display this usage information.\n"
           << " -o --output <file> Set the output file name.\n"
           << " -c --colors <rule> Set the desired transformation rules, e.g.:\n"
           << "                    -c \"<default>=00FF00;1=FF0000;2=000000\" will transform\n"
           << "                    all the ones into red pixels, all the twos into black\n"
           << "                    pixels, and everything else into green pixels.\n";
}

// Help that never reached its reader is no success.
[[noreturn]] void print_help(const char* program_name) {
    StandardOutput standard_output;
    write_usage(program_name, standard_output.stream());
    if (const Expected<void> written = standard_output.check(); !written) {
        std::cerr << failure_message(written.error(), CommandLine{});
        std::exit(EXIT_FAILURE);
    }
    std::exit(EXIT_SUCCESS);
}

}  // namespace

void refuse_command_line(const char* program_name, const char* message) {
    std::cerr << message;
    print_usage(program_name, std::cerr, EXIT_FAILURE);
}

void print_usage(const char* program_name, std::ostream& stream, int status) {
    write_usage(program_name, stream);
    stream.flush();
    std::exit(status);
}

void parse_command_line(int argc, char* argv[], CommandLine& command_line) {
    command_line.program_name = program_name_of(argc, argv, FALLBACK_PROGRAM_NAME);
    const char* program_name = command_line.program_name;

    // The scanner prints its own diagnostic before returning '?', and stops
    // our reading at the first help or error: later words are never examined.
    for (;;) {
        const int option = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr);
        if (option == -1) {
            break;
        }
        switch (option) {
            case 'h':
                print_help(program_name);
            case 'o':
                command_line.output_path = optarg;
                break;
            case 'c':
                command_line.rule_text = optarg;
                break;
            default:
                refuse_command_line(program_name, "Invalid option.\n");
        }
    }

    // The scanner has moved the operands behind the options.
    if (optind != argc - 1) {
        refuse_command_line(program_name, "Incorrect number of input files.\n");
    }
    command_line.input_path = argv[argc - 1];
    if (command_line.output_path == nullptr) {
        refuse_command_line(program_name, "You have to specify the output file.\n");
    }
    if (command_line.rule_text == nullptr) {
        refuse_command_line(program_name, NO_DEFAULT_RULE_MESSAGE);
    }
}
