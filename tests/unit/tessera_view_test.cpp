// tessera-view's parts on their own: the pyramid's depth, the legend as the
// rules read, the pipeline's judgement of its programs, the page's directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/descriptor.h"
#include "temp_dir.h"
#include "tessera-view/page/legend.h"
#include "tessera-view/page/page_directory.h"
#include "tessera-view/parts/part_format.h"
#include "tessera-view/pictures/programs.h"
#include "tessera-view/pyramid/color_counts.h"
#include "tessera-view/pyramid/counted_strip.h"
#include "tessera-view/pyramid/level_tiles.h"
#include "tessera-view/pyramid/tile_pyramid.h"
#include "tessera-view/pyramid/tile_writer.h"
#include "tessera-view/pyramid/zoomed_out.h"

namespace {

TEST(NativeZoom, HalvesRoundingUpUntilOneTileHoldsTheLevel) {
    const struct {
        std::uint64_t width, height;
        int zoom;
    } cases[] = {
        {1, 1, 0},    {256, 256, 0}, {257, 1, 1},       {512, 300, 1},
        {513, 10, 2}, {600, 300, 2}, {40000, 40001, 8}, {1, 65537, 9},
    };
    for (const auto& [width, height, zoom] : cases) {
        EXPECT_EQ(native_zoom(width, height), zoom) << width << " x " << height;
    }
}

// A part's facts read back as written; their levels in the page's rows.
TEST(PartFacts, ReadBackAsWrittenTheirLevelsThePagesRows) {
    PartFacts facts;
    facts.band = 3;
    facts.rows = 2048;
    facts.steps = PartFacts::steps_of(2048);
    facts.width = 1000;
    facts.height = 700;
    facts.encoder = "libpng 1.6.39, zlib 1.2.13";
    facts.tiles = "png 256x256";
    facts.name = "grid-3.ppm";
    const Outcome<PartFacts> read = PartFacts::read(facts.text());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text(), facts.text());
    EXPECT_EQ(read->steps, 3);
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t>> levels;
    for (const PartLevel& level : read->levels()) {
        levels.emplace_back(level.directory, level.first_row, level.rows, level.columns);
    }
    const decltype(levels) expected = {
        {"tiles/3", 16, 3, 4}, {"tiles/2", 8, 2, 2}, {"tiles/1", 4, 1, 1}, {"tiles/0", 2, 1, 1}};
    EXPECT_EQ(levels, expected);
    EXPECT_EQ(read->top_width(), 125U);
    EXPECT_EQ(read->top_height(), 88U);
    EXPECT_EQ(PartFacts::steps_of(256), 0);
    EXPECT_EQ(PartFacts::steps_of(256U << 20), 15);  // a strip's 32-bit counts
}

TEST(PartFacts, ThePicturesNameIsTheBandsWithoutItsNumber) {
    const struct {
        const char* band;
        std::uint64_t number;
        const char* picture;
    } cases[] = {
        {"band-1.ppm", 1, "band.ppm"},
        {"grid_12.png", 12, "grid.png"},
        {"map.3.png", 3, "map.png"},
        {"land 07.png", 7, "land.png"},
        {"v2-band-1.ppm", 1, "v2-band.ppm"},
        {"band1.ppm", 1, "band.ppm"},
        {"1.ppm", 1, "1.ppm"},
        {"band.ppm", 1, "band.ppm"},
        {"band-21.ppm", 1, "band-21.ppm"},
    };
    for (const auto& [band, number, picture] : cases) {
        PartFacts facts;
        facts.band = number;
        facts.name = band;
        EXPECT_EQ(facts.picture_name(), picture) << band;
    }
}

std::vector<std::pair<std::string, std::uint32_t>> keys_and_colors(
    const std::vector<LegendEntry>& legend) {
    std::vector<std::pair<std::string, std::uint32_t>> read;
    read.reserve(legend.size());
    for (const LegendEntry& entry : legend) {
        read.emplace_back(entry.key, entry.rgb);
    }
    return read;
}

TEST(ReadLegend, TheKeysInTheOrderTheTextFirstNamesThem) {
    const Outcome<std::vector<LegendEntry>> legend =
        read_legend("b=FF;<default>=00FF00;a\x1b=1;b=FF0000,ignored a=0x80000010");
    ASSERT_TRUE(legend);
    // The last rule of a key holds; the alpha byte is never drawn.
    EXPECT_EQ(keys_and_colors(*legend),
              (std::vector<std::pair<std::string, std::uint32_t>>{
                  {"b", 0xFF0000}, {"<default>", 0x00FF00}, {"a\x1b", 1}, {"a", 0x000010}}));
    // Numbers as written, not as bytes sort them; tessera's black default
    // where the text gives none.
    const Outcome<std::vector<LegendEntry>> numbers = read_legend("10=1 9=2 100=3");
    ASSERT_TRUE(numbers);
    EXPECT_EQ(keys_and_colors(*numbers), (std::vector<std::pair<std::string, std::uint32_t>>{
                                             {"10", 1}, {"9", 2}, {"100", 3}, {"<default>", 0}}));
    const Outcome<std::vector<LegendEntry>> refused = read_legend("<default>=0;1=red");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("\"1=red\""), std::string::npos);
}

TEST(ShareText, TenthsOfAPercentAndTheEndsSaidAsTheyAre) {
    const struct {
        std::uint64_t part, whole;
        const char* text;
    } cases[] = {
        {1, 4, "25.0 %"},        {3, 5, "60.0 %"},    {1, 3, "33.3 %"},
        {2, 3, "66.7 %"},        {1, 1001, "<0.1 %"}, {1, 1000, "0.1 %"},
        {1999, 2000, ">99.9 %"}, {7, 7, "100 %"},     {1, 1000000000000, "<0.1 %"},
    };
    for (const auto& [part, whole, text] : cases) {
        EXPECT_EQ(share_text(part, whole), text) << part << " of " << whole;
    }
}

// Counts of a level as a pyramid's: level 0 first.
ColorCounts level_of(std::initializer_list<std::pair<std::uint32_t, std::uint64_t>> colors) {
    ColorCounts counts;
    for (const auto& [color, pixels] : colors) {
        counts.add(color, pixels);
    }
    return counts;
}

TEST(LegendOf, HeldColorsInTheRulesOrderSharedColorsOneLineUnheldApart) {
    // 100 cells: key 1 (red) 25, key 2 and the default (black) 60, 15 of a
    // color no rule gives; key 3 held by none.
    const PyramidCounts counts = {
        level_of({{0xFF0000, 1}, {0, 3}}), level_of({{0xFF0000, 1}, {0, 11}, {0x00FF00, 4}}),
        level_of({{0xFF0000, 25}, {0, 60}, {0x00FF00, 15}}),  // native
    };
    const Outcome<std::vector<LegendEntry>> rules =
        read_legend("3=0000FF;1=FF0000;2=0;<default>=0");
    ASSERT_TRUE(rules);
    const Legend legend = legend_of(*rules, counts);
    EXPECT_EQ(legend.cells, 100U);
    ASSERT_EQ(legend.held.size(), 3U);
    EXPECT_EQ(legend.held[0].keys, (std::vector<std::string>{"1"}));
    EXPECT_EQ(legend.held[0].cells, 25U);
    // 1 pixel of 4 at zoom 0 is its 25 %: shown; 1 of 16 at zoom 1 is under
    // half of it: hidden, shown as it is at zoom 2.
    EXPECT_EQ(legend.held[0].shows_at, (std::vector<int>{0, 2, 2}));
    EXPECT_EQ(legend.held[1].keys, (std::vector<std::string>{"2", "<default>"}));
    EXPECT_EQ(legend.held[1].shows_at, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(legend.held[2].keys.empty());  // the color no rule gives
    EXPECT_EQ(legend.held[2].rgb, 0x00FF00U);
    EXPECT_EQ(legend.held[2].shows_at, (std::vector<int>{1, 1, 2}));
    ASSERT_EQ(legend.unheld.size(), 1U);
    EXPECT_EQ(legend.unheld[0].keys, (std::vector<std::string>{"3"}));
    EXPECT_EQ(legend.more_cells, 0U);
    EXPECT_TRUE(legend.all_colors_counted);
}

// Past the colors a count holds, how many colors there are is not known: the
// legend says that it lists only those counted.
TEST(LegendOf, ColorsPastThoseCountedAreNotTakenForAllColors) {
    ColorCounts cells;
    for (std::uint32_t color = 0; color < ColorCounts::MOST_COLORS + 200; ++color) {
        cells.add(color, 1);
    }
    const Outcome<std::vector<LegendEntry>> rules = read_legend("<default>=0");
    ASSERT_TRUE(rules);
    const Legend legend = legend_of(*rules, {cells});
    EXPECT_EQ(legend.more_colors, ColorCounts::MOST_COLORS - 1 - Legend::MOST_OTHER_COLORS);
    EXPECT_EQ(legend.more_cells, 200 + legend.more_colors);
    EXPECT_FALSE(legend.all_colors_counted);
}

// The tiles of levels of one tile each, written in a directory of the test's own.
class OneTileLevels {
  public:
    explicit OneTileLevels(int levels) {
        made_ = mkdirat(fd_.get(), TILES, 0777) == 0;
        for (int zoom = 0; zoom < levels; ++zoom) {
            made_ = made_ && make_level_directories(fd_.get(), zoom, 0, 1);
        }
    }
    [[nodiscard]] bool made() const { return made_; }
    // Level `zoom`, `side` x `side`.
    LevelTiles* level(int zoom, std::uint64_t side) {
        return levels_
            .emplace_back(std::make_unique<LevelTiles>(writer_, budget_, zoom, side, side, 0))
            .get();
    }
    [[nodiscard]] bool tile_made(int zoom) const {
        return std::filesystem::is_regular_file(dir_.path() / "tiles" / std::to_string(zoom) /
                                                "0/0.png");
    }
    Outcome<> finish() { return writer_.finish(); }

  private:
    TempDir dir_{"tessera-view-levels"};
    Descriptor fd_{open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    bool made_ = false;
    StripBudget budget_{std::size_t{1} << 20};
    TileWriter writer_{fd_.get(), 1, {&budget_}};
    std::vector<std::unique_ptr<LevelTiles>> levels_;
};

// A 3 x 3 picture, its first column red: counted at its pixels, and at
// each level made of them, whose tiles are written.
TEST(ZoomedOutLevels, CountsTheGivenPixelsAndEachLevelMade) {
    OneTileLevels tiles(2);
    ASSERT_TRUE(tiles.made());
    ZoomedOutLevels levels(3, 3, {tiles.level(1, 2), tiles.level(0, 1)});
    std::string row("\xFF\x00\x00", 3);  // red, then white twice
    row.append("\xFF\xFF\xFF\xFF\xFF\xFF");
    for (int rows = 0; rows < 3; ++rows) {
        ASSERT_TRUE(levels.put(row));
    }
    ASSERT_TRUE(levels.finish());
    ASSERT_TRUE(tiles.finish());
    EXPECT_TRUE(tiles.tile_made(1));
    EXPECT_TRUE(tiles.tile_made(0));
    const PyramidCounts counts = levels.counts();
    ASSERT_EQ(counts.size(), 3U);
    EXPECT_EQ(counts[2].of(0xFF0000), 3U);
    EXPECT_EQ(counts[2].of(0xFFFFFF), 6U);
    // Level 1, 2 x 2: red takes the left column's ties (top-left first).
    EXPECT_EQ(counts[1].of(0xFF0000), 2U);
    EXPECT_EQ(counts[1].of(0xFFFFFF), 2U);
    EXPECT_EQ(counts[0].total(), 1U);
}

// Counted pixels whose counts sum past 32 bits are weighed whole (three
// pixels of 2^31 - 1 cells outweigh one of 2^32 - 1).
TEST(ZoomedOutLevels, CountsPast32BitsAreWeighedWhole) {
    OneTileLevels tiles(1);
    ASSERT_TRUE(tiles.made());
    ZoomedOutLevels levels(2, 2, {tiles.level(0, 1)});
    std::string rows;
    append_counted_pixel(rows, 0xAAAAAA, 0xFFFFFFFF);
    append_counted_pixel(rows, 0xBBBBBB, 0x7FFFFFFF);
    append_counted_pixel(rows, 0xBBBBBB, 0x7FFFFFFF);
    append_counted_pixel(rows, 0xBBBBBB, 0x7FFFFFFF);
    ASSERT_TRUE(levels.put_counted(rows));
    ASSERT_TRUE(levels.finish());
    ASSERT_TRUE(tiles.finish());
    const PyramidCounts counts = levels.counts();
    EXPECT_EQ(counts[0].of(0xBBBBBB), 1U);
    EXPECT_EQ(counts[0].of(0xAAAAAA), 0U);
}

TEST(ColorCounts, ReadBackAsAPartWritesThemRefusedWhenMangled) {
    PyramidCounts counts = {level_of({{0xABCDEF, 1}}),
                            level_of({{0, 3}, {0xFFFFFF, std::uint64_t{1} << 40}}), ColorCounts()};
    counts[2].add_uncounted(5);
    const Outcome<PyramidCounts> read = read_counts(counts_text(counts));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 3U);
    EXPECT_EQ(counts_text(*read), counts_text(counts));
    EXPECT_EQ((*read)[1].of(0xFFFFFF), std::uint64_t{1} << 40);
    EXPECT_EQ((*read)[2].total(), 5U);
    const std::string text = counts_text(counts);
    for (const std::string& mangled :
         {text.substr(1), text.substr(0, text.size() - 1), text + "1 1000000:1\n", text + "0 12\n",
          text + "x\n", text + "0 1:\n",
          // as no part writes them: colors out of order or twice, a color of no pixels
          text + "0 2:1 1:1\n", text + "0 1:1 1:1\n", text + "0 1:0\n"}) {
        EXPECT_FALSE(read_counts(mangled)) << mangled;
    }
    // Sums past 64 bits are refused, never wrapped.
    const Outcome<PyramidCounts> wrapped = read_counts(text + "1 1:ffffffffffffffff\n");
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().message, "its count sums past what a count holds");
}

TEST(ColorCounts, PastTheMostColorsTheRestAreUncountedNotLost) {
    ColorCounts counts;
    for (std::uint32_t color = 0; color < ColorCounts::MOST_COLORS + 10; ++color) {
        counts.add(color, 2);
    }
    counts.add(7, 1);  // a counted color still counts
    EXPECT_EQ(counts.of(7), 3U);
    EXPECT_EQ(counts.uncounted(), 20U);
    EXPECT_EQ(counts.total(), 2 * (ColorCounts::MOST_COLORS + 10) + 1);
    EXPECT_EQ(counts.sorted().size(), ColorCounts::MOST_COLORS);
}

TEST(RunProgram, SaysHowAProgramEndedUnlessWell) {
    const struct {
        Command command;
        std::string reason;  // empty: no failure
    } cases[] = {
        {{"/bin/true"}, ""},
        {{"/bin/false"}, "what: false ended with exit status 1"},
        {{"/bin/sh", "-c", "exit 4"}, "what: sh ended with exit status 4"},
        {{"/bin/sh", "-c", "kill -SEGV $$"}, "what: sh ended with signal SEGV"},
        // Started with SIGPIPE as programs expect it, though we ignore it.
        {{"/bin/sh", "-c", "kill -PIPE $$"}, "what: sh ended with signal PIPE"},
        {{"/nowhere/vips"}, "what: cannot start /nowhere/vips: No such file or directory"},
    };
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    (void)std::signal(SIGPIPE, SIG_IGN);
    for (const auto& [command, reason] : cases) {
        const Outcome<> ran = run_program(command, "what", {-1, quiet, quiet});
        EXPECT_EQ(ran ? "" : ran.error().message, reason) << command.back();
    }
    (void)std::signal(SIGPIPE, SIG_DFL);
    close(quiet);
}

TEST(FindProgram, FindsAnExecutableFileOnThePathAsTheShellDoes) {
    EXPECT_EQ(find_program("sh").value_or("").ends_with("/sh"), true);
    EXPECT_FALSE(find_program("no-such-program-here"));
}

class PageDirectoryTest : public testing::Test {
  protected:
    TempDir temp_{"tessera-page"};
    [[nodiscard]] std::string at(const std::string& name) const {
        return (temp_.path() / name).string();
    }
};

TEST_F(PageDirectoryTest, UncommittedLeavesNothingCommittedTakesTheName) {
    {
        Outcome<PageDirectory> page = PageDirectory::prepare(at("page"), PAGE, {}, "tessera-view");
        ASSERT_TRUE(page);
        ASSERT_EQ(mkdirat(page->fd(), "tiles", 0777), 0);
        // Given up: the name stays free, the new directory goes.
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));

    Outcome<PageDirectory> page = PageDirectory::prepare(at("page/"), PAGE, {}, "tessera-view");
    ASSERT_TRUE(page);
    ASSERT_EQ(mkdirat(page->fd(), "tiles", 0777), 0);
    ASSERT_TRUE(page->commit());
    EXPECT_TRUE(std::filesystem::is_directory(at("page/tiles")));
    EXPECT_TRUE(std::filesystem::is_regular_file(at("page/.tessera-view")));

    // Made again: the old tree goes, the new one takes its place.
    Outcome<PageDirectory> again = PageDirectory::prepare(at("page"), PAGE, {}, "tessera-view");
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->commit());
    EXPECT_FALSE(std::filesystem::exists(at("page/tiles")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_.path()), {}), 1);
}

TEST_F(PageDirectoryTest, RefusesNamesThatAreNoPageOfItsOwn) {
    std::filesystem::create_directory(at("mine"));
    std::ofstream(at("file")) << "x";
    for (const std::string& name : {at("mine"), at("file"), at("."), at(".."), std::string("/")}) {
        const Outcome<PageDirectory> page = PageDirectory::prepare(name, PAGE, {}, "tessera-view");
        EXPECT_FALSE(page) << name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_.path()), {}), 2);
}

}  // namespace
