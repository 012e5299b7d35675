#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "grid/cell_row.h"
#include "rules/nameable_key.h"
#include "tessera-rules/key_counts.h"
#include "tessera-rules/palette.h"
#include "tessera-rules/ramp.h"

namespace {

std::vector<ColorValue> first_colors(Palette palette, std::size_t count) {
    std::vector<ColorValue> colors;
    colors.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        colors.push_back(palette.next());
    }
    return colors;
}

// The nearest two of `colors`, in OKLab's units of 1/100000.
double nearest_pair(const std::vector<ColorValue>& colors) {
    std::int64_t nearest = INT64_MAX;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        for (std::size_t j = i + 1; j < colors.size(); ++j) {
            nearest =
                std::min(nearest, OkLab::of(colors[i]).distance_squared(OkLab::of(colors[j])));
        }
    }
    return std::sqrt(static_cast<double>(nearest));
}

}  // namespace

TEST(OkLabTest, WhiteBlackAndAPrimaryLieWhereOttossonsTablesPutThem) {
    const OkLab white = OkLab::of(0xFFFFFF);
    EXPECT_NEAR(white.lightness, 100000, 2);
    EXPECT_NEAR(white.a, 0, 2);
    EXPECT_NEAR(white.b, 0, 2);
    const OkLab black = OkLab::of(0x000000);
    EXPECT_EQ(black.lightness, 0);
    // sRGB red: L 0.62796, a 0.22486, b 0.12585.
    const OkLab red = OkLab::of(0xFF0000);
    EXPECT_NEAR(red.lightness, 62796, 3);
    EXPECT_NEAR(red.a, 22486, 3);
    EXPECT_NEAR(red.b, 12585, 3);
}

TEST(PaletteTest, TheFirstColorsAreKellysAndNoTwoOfTheFirst64LookAlike) {
    const std::vector<ColorValue> colors = first_colors(Palette({0x808080}), 64);
    // Kelly's in his order, his grey left out beside the default's grey.
    EXPECT_EQ(colors[0], 0xF3C300U);
    EXPECT_EQ(colors[5], 0xC2B280U);
    EXPECT_EQ(colors[6], 0x008856U);
    EXPECT_EQ(std::ranges::count(colors, 0x848482U), 0);
    std::vector<ColorValue> with_default = colors;
    with_default.push_back(0x808080);
    EXPECT_GE(nearest_pair(with_default), 5000.0);
    // The same colors taken give the same colors.
    EXPECT_EQ(first_colors(Palette({0x808080}), 64), colors);
}

TEST(PaletteTest, ColorsTakenAreNeitherGivenAgainNorNearTheKellyColorsGiven) {
    const std::vector<ColorValue> taken = {0x000000, 0xF3C300, 0xF2B300, 0x0067A5};
    const std::vector<ColorValue> colors = first_colors(Palette(taken), 40);
    for (const ColorValue color : colors) {
        for (const ColorValue other : taken) {
            EXPECT_NE(color, other);
            EXPECT_GE(OkLab::of(color).distance_squared(OkLab::of(other)),
                      Palette::KELLY_NEAREST * Palette::KELLY_NEAREST)
                << std::hex << color << " beside " << other;
        }
    }
}

TEST(PaletteTest, EveryColorOfManyKeysIsItsOwn) {
    // Past the Kelly colors, the farthest one by one and the rest in order.
    std::vector<ColorValue> colors = first_colors(Palette({0x808080}), 40000);
    colors.push_back(0x808080);
    std::ranges::sort(colors);
    EXPECT_EQ(std::ranges::adjacent_find(colors), colors.end());
    EXPECT_TRUE(std::ranges::all_of(colors, [](ColorValue c) { return c <= 0xFFFFFF; }));
}

// Along the ramp the lightness rises with every step of the keys' order, for
// few keys and many, where neighbours may share a color but never go darker.
TEST(RampTest, ItsLightnessRisesAlongTheKeysOrderFromViridisDarkToLight) {
    EXPECT_EQ(ramp_color(0, 9), 0x440154U);
    EXPECT_EQ(ramp_color(8, 9), 0xFDE725U);
    EXPECT_EQ(ramp_color(128, 256), 0x21918CU);
    std::vector<std::size_t> counts(300);
    std::iota(counts.begin(), counts.end(), 1);
    counts.push_back(5000);
    for (const std::size_t count : counts) {
        std::int32_t darker = -1;
        for (std::size_t at = 0; at < count; ++at) {
            const std::int32_t lightness = OkLab::of(ramp_color(at, count)).lightness;
            if (count <= 256) {
                ASSERT_GT(lightness, darker) << at << " of " << count;
            } else {
                ASSERT_GE(lightness, darker) << at << " of " << count;
            }
            darker = lightness;
        }
    }
}

TEST(RampTest, KeysInOrderNumbersByValueFirstThenTheRestByTheirBytes) {
    std::vector<std::string> keys = {"b",   "10",  "high", "9", "-2",  "1e2", "1.5",
                                     "nan", "1.0", "1",    "B", "inf", "0x10"};
    std::ranges::sort(keys, comes_before);
    const std::vector<std::string> expected = {"-2",  "1",    "1.0", "1.5", "9",    "10", "1e2",
                                               "inf", "0x10", "B",   "b",   "high", "nan"};
    EXPECT_EQ(keys, expected);
}

TEST(NameableKeyTest, ARuleNamesAKeyWithoutWhatEndsAKeyOrNamesTheDefault) {
    for (const char* key : {"1", "forest", "Gs^Fp", "<DEFAULT>", "caf\xC3\xA9", "a\xEF\xBB\xBF"}) {
        EXPECT_TRUE(can_be_named(key)) << key;
    }
    for (const char* key : {"", "<default>", "a b", "a,b", "a;b", "a=b", "a\tb", "a\rb", "a\vb",
                            "a\fb", "\xEF\xBB\xBFz"}) {
        EXPECT_FALSE(can_be_named(key)) << key;
    }
    // What cannot reach tessera as an argument: a NUL, a rule past its length.
    EXPECT_FALSE(can_be_named(std::string("a\0b", 3)));
    EXPECT_TRUE(can_be_named(std::string(LONGEST_ARGUMENT - 7, 'k')));
    EXPECT_FALSE(can_be_named(std::string(LONGEST_ARGUMENT - 6, 'k')));
}

TEST(KeyCountsTest, DrawnCellsCountedMostFirstTiesByBytesAndPartsMerged) {
    KeyCounts first;
    first.add_row(CellRow("b,a,,zz,past"), 4);
    first.add_row(CellRow("zz"), 4);
    KeyCounts second;
    second.add_row(CellRow("a,\xC3\xA9,b,zz"), 4);
    second.add_row(CellRow(std::string(KeyCounts::LONGEST_KEPT + 10, 'x')), 4);
    first.merge(second);
    const std::vector<KeyCounts::Key> keys = first.by_count();
    std::vector<std::pair<std::string, std::uint64_t>> seen;
    seen.reserve(keys.size());
    for (const KeyCounts::Key& key : keys) {
        seen.emplace_back(key.text, key.cells);
    }
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"zz", 3},
        {"a", 2},
        {"b", 2},
        {std::string(KeyCounts::LONGEST_KEPT, 'x'), 1},
        {"\xC3\xA9", 1}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(second.by_count().empty());
}
