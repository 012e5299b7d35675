#include "base/companion_line.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/standard_output.h"

namespace {

// A message as it begins on standard error; a quoted name stays as it is.
std::string with_capital(std::string_view message) {
    std::string told(message);
    if (!told.empty() && told[0] >= 'a' && told[0] <= 'z') {
        told[0] = static_cast<char>(told[0] - 'a' + 'A');
    }
    return told;
}

}  // namespace

void tell(const char* program_name, std::string_view message) {
    (void)std::fprintf(stderr, "%s: %s.\n", program_name, with_capital(message).c_str());
}

const char* program_name_of(int argc, char* argv[], const char* fallback) {
    return argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : fallback;
}

void print_companion_help(const char* program_name, const char* usage) {
    StandardOutput standard_output;
    standard_output.stream() << "Usage: " << program_name << usage;
    // Help that never reached its reader is no success.
    if (const Expected<void> written = standard_output.check(); !written) {
        tell(program_name, cannot_write_standard_output(written.error().reason));
        std::exit(EXIT_FAILURE);
    }
    std::exit(EXIT_SUCCESS);
}

void refuse_companion_line(const char* program_name, const char* message) {
    if (message != nullptr) {
        (void)std::fprintf(stderr, "%s: %s\n", program_name, with_capital(message).c_str());
    }
    (void)std::fprintf(stderr, "Try '%s --help' for more information.\n", program_name);
    std::exit(EXIT_FAILURE);
}
