// Writes a generated grid to standard output and its rule text to standard error:
//   make_grid WIDTH HEIGHT characters|words [no-final-line-end]
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "grid_generator.h"

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::cerr << "usage: make_grid WIDTH HEIGHT characters|words [no-final-line-end]\n";
        return 2;
    }
    const auto width = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const auto height = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const KeyKind kind = std::strcmp(argv[3], "words") == 0 ? KeyKind::words : KeyKind::characters;
    const bool final_line_end = argc < 5 || std::strcmp(argv[4], "no-final-line-end") != 0;
    std::cout << generate_grid(width, height, kind, final_line_end);
    std::cerr << rules_for(kind) << '\n';
}
