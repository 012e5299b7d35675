#include "base/companion_line.h"

#include <cstdio>
#include <cstdlib>

#include "base/standard_output.h"

const char* program_name_of(int argc, char* argv[], const char* fallback) {
    return argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : fallback;
}

void print_companion_help(const char* program_name, const char* usage) {
    StandardOutput standard_output;
    standard_output.stream() << "Usage: " << program_name << usage;
    // Help that never reached its reader is no success.
    if (const Expected<void> written = standard_output.check(); !written) {
        (void)std::fprintf(stderr, "%s: %s.\n", program_name,
                           cannot_write_standard_output(written.error().reason).c_str());
        std::exit(EXIT_FAILURE);
    }
    std::exit(EXIT_SUCCESS);
}

void refuse_companion_line(const char* program_name, const char* message) {
    if (message != nullptr) {
        (void)std::fprintf(stderr, "%s: %s\n", program_name, message);
    }
    (void)std::fprintf(stderr, "Try '%s --help' for more information.\n", program_name);
    std::exit(EXIT_FAILURE);
}
