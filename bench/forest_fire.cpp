// A forest-fire model's frames as tessera's grids: fire spreads from a few
// sparks through a forest to each of its four neighbours' trees, one step a
// frame, and burnt ground stays ash; fronts one cell thick.
//   forest_fire SIDE FRAMES DIRECTORY
// writes DIRECTORY/frame-001.csv ..., keys 0 (ash), 1 (tree), 2 (fire), 3 (bare).
#include <cstdint>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::cerr << "usage: forest_fire SIDE FRAMES DIRECTORY\n";
        return 2;
    }
    const int side = std::stoi(argv[1]);
    const int frames = std::stoi(argv[2]);
    const std::string directory = argv[3];
    std::mt19937 random(2027);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same frames every run
    std::bernoulli_distribution tree(0.75);
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(side) * side);
    for (std::uint8_t& cell : cells) {
        cell = tree(random) ? 1 : 3;
    }
    std::uniform_int_distribution<int> anywhere(0, side - 1);
    for (int spark = 0; spark < 100; ++spark) {
        cells[static_cast<std::size_t>(anywhere(random)) * side + anywhere(random)] = 2;
    }
    std::vector<std::uint8_t> next(cells.size());
    std::string text;
    for (int frame = 1; frame <= frames; ++frame) {
        text.assign(static_cast<std::size_t>(side - 1), ',');
        for (int y = 0; y < side; ++y) {
            text += '\n';
            for (int x = 0; x < side; ++x) {
                if (x > 0) {
                    text += ',';
                }
                text += static_cast<char>('0' + cells[static_cast<std::size_t>(y) * side + x]);
            }
        }
        std::string number = std::to_string(1000 + frame);
        number[0] = '-';
        std::string name = directory;
        name.append("/frame").append(number).append(".csv");
        std::ofstream(name, std::ios::binary) << text;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * side + x;
                const auto burning = [&](int dx, int dy) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    return nx >= 0 && ny >= 0 && nx < side && ny < side &&
                           cells[static_cast<std::size_t>(ny) * side + nx] == 2;
                };
                const std::uint8_t cell = cells[at];
                next[at] = cell;
                if (cell == 2) {
                    next[at] = 0;
                } else if (cell == 1 &&
                           (burning(1, 0) || burning(-1, 0) || burning(0, 1) || burning(0, -1))) {
                    next[at] = 2;
                }
            }
        }
        cells.swap(next);
    }
    return 0;
}
