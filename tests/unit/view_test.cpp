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

#include "temp_dir.h"
#include "view/legend.h"
#include "view/page_directory.h"
#include "view/part_format.h"
#include "view/programs.h"
#include "view/tile_pyramid.h"

namespace {

// The zoom is the number of halvings, each rounded up, until both sides are at most 256. 513 goes
// to 257 and then 129, so 2. 65537 takes nine, passing 257 on its way to 129; rounding down would
// reach 256 after eight. The longer side decides, whichever it is.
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
    facts.vips = "vips-8.14.1";
    facts.tiles = "--layout google";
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

TEST(ReadLegend, TheDefaultFirstThenTheKeysAsTheCellsHoldThem) {
    const Outcome<std::vector<LegendEntry>> legend =
        read_legend("b=FF;<default>=00FF00;a\x1b=1;b=FF0000,ignored a=0x80000010");
    ASSERT_TRUE(legend);
    std::vector<std::pair<std::string, std::uint32_t>> read;
    for (const LegendEntry& entry : *legend) {
        read.emplace_back(entry.key, entry.rgb);
    }
    // The last rule of a key holds; the alpha byte is never drawn.
    EXPECT_EQ(read, (std::vector<std::pair<std::string, std::uint32_t>>{
                        {"<default>", 0x00FF00}, {"a", 0x000010}, {"a\x1b", 1}, {"b", 0xFF0000}}));
    const Outcome<std::vector<LegendEntry>> refused = read_legend("<default>=0;1=red");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("\"1=red\""), std::string::npos);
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
    // An ignored signal stays ignored across exec. The SIGPIPE case therefore passes only if the
    // child gets the default action back before its program starts; otherwise the shell would
    // outlive its own kill and end well.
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

// Each test gets a fresh fixture and so a temporary directory of its own, which lets the tests
// count its entries exactly.
class PageDirectoryTest : public testing::Test {
  protected:
    TempDir temp_{"tessera-page"};
    [[nodiscard]] std::string at(const std::string& name) const {
        return (temp_.path() / name).string();
    }
};

TEST_F(PageDirectoryTest, UncommittedLeavesNothingCommittedTakesTheName) {
    {
        Outcome<PageDirectory> page = PageDirectory::prepare(at("page"), PAGE, {});
        ASSERT_TRUE(page);
        ASSERT_EQ(mkdirat(page->fd(), "tiles", 0777), 0);
        // Given up: the name stays free, the new directory goes.
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));

    Outcome<PageDirectory> page = PageDirectory::prepare(at("page/"), PAGE, {});
    ASSERT_TRUE(page);
    ASSERT_EQ(mkdirat(page->fd(), "tiles", 0777), 0);
    ASSERT_TRUE(page->commit());
    EXPECT_TRUE(std::filesystem::is_directory(at("page/tiles")));
    EXPECT_TRUE(std::filesystem::is_regular_file(at("page/.tessera-view")));

    // Made again: the old tree goes, the new one takes its place.
    Outcome<PageDirectory> again = PageDirectory::prepare(at("page"), PAGE, {});
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->commit());
    EXPECT_FALSE(std::filesystem::exists(at("page/tiles")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_.path()), {}), 1);
}

TEST_F(PageDirectoryTest, RefusesNamesThatAreNoPageOfItsOwn) {
    std::filesystem::create_directory(at("mine"));
    std::ofstream(at("file")) << "x";
    for (const std::string& name : {at("mine"), at("file"), at("."), at(".."), std::string("/")}) {
        const Outcome<PageDirectory> page = PageDirectory::prepare(name, PAGE, {});
        EXPECT_FALSE(page) << name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_.path()), {}), 2);
}

}  // namespace
