// Where each color's cells are, read back from a page's native tiles: at the
// finest grid the budget allows, the color of the most runs made coarser
// first, every square that holds a cell of it found and no other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/descriptor.h"
#include "temp_dir.h"
#include "tessera-view/pyramid/key_places.h"
#include "tessera-view/pyramid/tile_png.h"

namespace {

constexpr std::uint32_t LAND = 0x8d6e63;
constexpr std::uint32_t SCATTER = 0x43a047;
constexpr std::uint32_t LAKE = 0x1e88e5;
constexpr std::uint32_t ROAD = 0xfdd835;
constexpr std::uint32_t LONE = 0xe53935;
const std::vector<std::uint32_t> COLORS{LAND, SCATTER, LAKE, ROAD, LONE};

// 700 x 300 cells, three tiles by two, the last ones cut short: a scatter
// over land, a lake, a road that crosses from one tile into the next, and a
// lone cell in the last tile.
std::uint32_t color_at(std::uint64_t x, std::uint64_t y) {
    if (x == 650 && y == 290) {
        return LONE;
    }
    if (y == 100 && x >= 200 && x < 300) {
        return ROAD;
    }
    if (x >= 20 && x < 120 && y >= 30 && y < 90) {
        return LAKE;
    }
    return (x * 7919 + y * 104729) % 13 == 0 ? SCATTER : LAND;
}
constexpr std::uint64_t WIDTH = 700;
constexpr std::uint64_t HEIGHT = 300;

// The squares, `1 << step` cells a side, that hold a cell of `color`.
std::set<std::pair<std::uint64_t, std::uint64_t>> squares_of(std::uint32_t color, int step) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> squares;
    for (std::uint64_t y = 0; y < HEIGHT; ++y) {
        for (std::uint64_t x = 0; x < WIDTH; ++x) {
            if (color_at(x, y) == color) {
                squares.emplace(y >> step, x >> step);
            }
        }
    }
    return squares;
}

// The squares that `places` names, its runs read as the page reads them.
std::set<std::pair<std::uint64_t, std::uint64_t>> squares_in(const KeyPlaces& places,
                                                             std::size_t& runs) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::vector<std::uint64_t> numbers;
    std::uint64_t number = 0;
    int shift = 0;
    for (const char c : places.runs) {
        const auto digit = static_cast<std::uint64_t>(digits.find(c));
        number |= (digit & 31) << shift;
        shift += 5;
        if (digit < 32) {
            numbers.push_back(number);
            number = 0;
            shift = 0;
        }
    }
    std::set<std::pair<std::uint64_t, std::uint64_t>> squares;
    std::uint64_t row = 0;
    std::uint64_t end = 0;
    EXPECT_EQ(numbers.size() % 3, 0U);
    runs = numbers.size() / 3;
    for (std::size_t at = 0; at + 2 < numbers.size(); at += 3) {
        const std::uint64_t first = numbers[at] > 0 ? numbers[at + 1] : end + numbers[at + 1];
        row += numbers[at];
        end = first + numbers[at + 2] + 1;
        for (std::uint64_t x = first; x < end; ++x) {
            EXPECT_TRUE(squares.emplace(row, x).second) << "a square twice";
        }
    }
    return squares;
}

class KeyPlacesTest : public testing::Test {
  protected:
    void SetUp() override {
        const std::filesystem::path level = dir_.path() / "tiles" / "2";
        for (std::uint64_t row = 0; row < 2; ++row) {
            std::filesystem::create_directories(level / std::to_string(row));
            for (std::uint64_t column = 0; column < 3; ++column) {
                // Past the picture, a tile is padded: with a color of the picture.
                std::vector<std::string> pixels(TILE_SIDE,
                                                std::string(std::size_t{TILE_SIDE} * 3, '\0'));
                std::vector<const unsigned char*> rows;
                for (std::uint64_t y = 0; y < TILE_SIDE; ++y) {
                    for (std::uint64_t x = 0; x < TILE_SIDE; ++x) {
                        const std::uint64_t across = column * TILE_SIDE + x;
                        const std::uint64_t down = row * TILE_SIDE + y;
                        const std::uint32_t color =
                            across < WIDTH && down < HEIGHT ? color_at(across, down) : LONE;
                        pixels[y][3 * x] = static_cast<char>(color >> 16);
                        pixels[y][3 * x + 1] = static_cast<char>(color >> 8);
                        pixels[y][3 * x + 2] = static_cast<char>(color);
                    }
                    rows.push_back(reinterpret_cast<const unsigned char*>(pixels[y].data()));
                }
                std::string png;
                std::string why;
                ASSERT_TRUE(encode_tile(rows.data(), false, png, why)) << why;
                std::ofstream(level / std::to_string(row) / (std::to_string(column) + ".png"))
                    << png;
            }
        }
    }

    [[nodiscard]] std::vector<KeyPlaces> places(std::size_t most_runs) const {
        Outcome<std::vector<KeyPlaces>> found = find_places(
            page_.get(), PyramidShape::of(WIDTH, HEIGHT), WIDTH, HEIGHT, COLORS, most_runs);
        EXPECT_TRUE(found) << (found ? "" : found.error().message);
        return found ? *found : std::vector<KeyPlaces>{};
    }

    TempDir dir_{"tessera-places"};
    Descriptor page_{open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
};

// Each budget gives each color the squares that hold it at the step chosen:
// with room, its very cells; with less, the scatter (the most runs) first
// made coarser and the lone cell kept; with less than a run a color, each
// one square, the whole picture.
TEST_F(KeyPlacesTest, EachColorGetsEverySquareThatHoldsItAtTheFinestStepTheBudgetAllows) {
    struct Case {
        std::size_t most_runs;
        std::vector<int> steps;  // of COLORS, where known
    };
    for (const Case& test : {Case{1'000'000, {0, 0, 0, 0, 0}}, Case{2000, {}}, Case{300, {}},
                             Case{3, {10, 10, 10, 10, 10}}}) {
        SCOPED_TRACE(test.most_runs);
        const std::vector<KeyPlaces> found = places(test.most_runs);
        ASSERT_EQ(found.size(), COLORS.size());
        std::size_t total = 0;
        for (std::size_t at = 0; at < COLORS.size(); ++at) {
            std::size_t runs = 0;
            EXPECT_EQ(squares_in(found[at], runs), squares_of(COLORS[at], found[at].step)) << at;
            EXPECT_EQ(runs, found[at].count);
            total += runs;
            if (!test.steps.empty()) {
                EXPECT_EQ(found[at].step, test.steps[at]) << at;
            }
        }
        if (test.most_runs >= COLORS.size()) {
            EXPECT_LE(total, test.most_runs);
        }
        // The lone cell and the road keep their cells while the scatter is coarser.
        if (test.most_runs == 2000) {
            EXPECT_GT(found[1].step, 0);
            EXPECT_EQ(found[3].step, 0);
            EXPECT_EQ(found[4].step, 0);
        }
    }
}

// The road crosses a tile's edge: one run, not one a tile.
TEST_F(KeyPlacesTest, ARunAcrossTilesIsOneRun) {
    const std::vector<KeyPlaces> found = places(1'000'000);
    EXPECT_EQ(found[3].count, 1U);
    EXPECT_EQ(found[4].count, 1U);
}

TEST_F(KeyPlacesTest, ATileThatCannotBeReadIsSaid) {
    std::ofstream(dir_.path() / "tiles" / "2" / "1" / "2.png") << "no PNG";
    const Outcome<std::vector<KeyPlaces>> found =
        find_places(page_.get(), PyramidShape::of(WIDTH, HEIGHT), WIDTH, HEIGHT, COLORS);
    ASSERT_FALSE(found);
    EXPECT_TRUE(
        found.error().message.starts_with("cannot find where the keys are: cannot read 1/2.png: "))
        << found.error().message;
}

}  // namespace
