// tessera-view's parts on their own: the pyramid's depth, the legend as the
// rules read, the pipeline's judgement of its programs, the page's directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "temp_dir.h"
#include "view/legend.h"
#include "view/page_directory.h"
#include "view/programs.h"
#include "view/tile_pyramid.h"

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
        Outcome<PageDirectory> page = PageDirectory::prepare(at("page"));
        ASSERT_TRUE(page);
        ASSERT_EQ(mkdirat(page->fd(), "tiles", 0777), 0);
        // Given up: the name stays free, the new directory goes.
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));

    Outcome<PageDirectory> page = PageDirectory::prepare(at("page/"));
    ASSERT_TRUE(page);
    ASSERT_EQ(mkdirat(page->fd(), "tiles", 0777), 0);
    ASSERT_TRUE(page->commit());
    EXPECT_TRUE(std::filesystem::is_directory(at("page/tiles")));
    EXPECT_TRUE(std::filesystem::is_regular_file(at("page/.tessera-view")));

    // Made again: the old tree goes, the new one takes its place.
    Outcome<PageDirectory> again = PageDirectory::prepare(at("page"));
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->commit());
    EXPECT_FALSE(std::filesystem::exists(at("page/tiles")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_.path()), {}), 1);
}

TEST_F(PageDirectoryTest, RefusesNamesThatAreNoPageOfItsOwn) {
    std::filesystem::create_directory(at("mine"));
    std::ofstream(at("file")) << "x";
    for (const std::string& name : {at("mine"), at("file"), at("."), at(".."), std::string("/")}) {
        const Outcome<PageDirectory> page = PageDirectory::prepare(name);
        EXPECT_FALSE(page) << name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_.path()), {}), 2);
}

}  // namespace
