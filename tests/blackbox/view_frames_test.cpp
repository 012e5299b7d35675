// A page of frames: twelve frames of a small automaton, a fire front moving
// through a forest, each frame's tiles and legend those of its own page, the
// tiles that frames share stored once, and frames of another size refused
// before anything is made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "blackbox/tool.h"

namespace {

constexpr int COLUMNS = 600;
constexpr int ROWS = 300;
constexpr int FRAMES = 12;

// Frame `frame` (from 1): burnt behind the front, three columns of fire, the
// forest ahead with its gaps.
std::string key_at(int frame, int column, int row) {
    const int front = (frame - 1) * 50;
    if (column < front) {
        return "burnt";
    }
    if (column < front + 3) {
        return "fire";
    }
    return (column * 7 + row * 13) % 5 == 0 ? "empty" : "tree";
}

// f01 to f12.
std::string frame_name(int frame) {
    std::string name = std::to_string(100 + frame);
    name[0] = 'f';
    return name;
}

// Where the page keeps a frame's own files.
std::string frame_directory(int frame) {
    std::string directory = "page/frames/";
    return directory.append(std::to_string(frame));
}

std::vector<std::filesystem::path> files_under(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (entry.is_regular_file()) {
            files.push_back(std::filesystem::relative(entry.path(), directory));
        }
    }
    std::ranges::sort(files);
    return files;
}

// The lines of a legend's script, each color with its count, places aside.
std::string counts_in(const std::string& script) {
    const std::regex line(R"re("color": "(#[0-9a-f]{6})"[^\n]*?"cells": ([0-9]+))re");
    std::string counts;
    for (std::sregex_iterator at(script.begin(), script.end(), line), end; at != end; ++at) {
        counts += (*at)[1].str() + " " + (*at)[2].str() + ";";
    }
    return counts;
}

class ViewFramesTest : public Blackbox {
  protected:
    void SetUp() override {
        Blackbox::SetUp();
        std::string frames;
        for (int frame = 1; frame <= FRAMES; ++frame) {
            const std::string name = frame_name(frame);
            write_file(name + ".csv", grid_of(COLUMNS, ROWS, [frame](int column, int row) {
                           return key_at(frame, column, row);
                       }));
            frames.append(" ").append(name);
        }
        const ToolRun made = shell(
            "R=$(tessera-rules f*.csv) && for f in" + frames +
            "; do tessera $f.csv -o $f.png -c \"$R\" >/dev/null || exit; done && "
            "printf %s \"$R\" > rules.txt");
        ASSERT_EQ(made.status, 0) << made.err;
    }

    [[nodiscard]] ToolRun view(const std::string& words) const {
        return shell("tessera-view -c \"$(cat rules.txt)\" " + words);
    }
};

TEST_F(ViewFramesTest, EachFramesTilesAndCountsAreThoseOfItsOwnPage) {
    const ToolRun made = view("--frames f*.png page");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "page/index.html\n");
    EXPECT_EQ(made.err, "");
    for (int frame = 1; frame <= FRAMES; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(view(frame_name(frame) + ".png own").status, 0);
        const std::filesystem::path framed = path(frame_directory(frame));
        const std::vector<std::filesystem::path> tiles = files_under(path("own/tiles"));
        ASSERT_EQ(files_under(framed / "tiles"), tiles);
        for (const std::filesystem::path& tile : tiles) {
            EXPECT_EQ(read_file(frame_directory(frame) + "/tiles/" + tile.string()),
                      read_file((std::filesystem::path("own/tiles") / tile).string()))
                << tile;
        }
        const std::string counts = counts_in(read_file("own/picture.js"));
        EXPECT_NE(counts, "");
        EXPECT_EQ(counts_in(read_file(frame_directory(frame) + "/legend.js")), counts);
        std::filesystem::remove_all(path("own"));
    }
    const std::string script = read_file("page/picture.js");
    EXPECT_NE(script.find(R"("title": "f01.png and 11 more frames")"), std::string::npos);
    EXPECT_NE(script.find(R"({"name": "f12.png", "path": "frames/12"})"), std::string::npos);
}

// Files of the same bytes are one file: each tile that frames share is
// stored once, and no two stored files are alike.
TEST_F(ViewFramesTest, ATileThatFramesShareIsStoredOnce) {
    ASSERT_EQ(view("--frames f*.png page").status, 0);
    std::map<std::string, std::set<ino_t>> stored;  // by bytes
    std::size_t files = 0;
    for (const std::filesystem::path& file : files_under(path("page/frames"))) {
        struct stat status = {};
        ASSERT_EQ(stat(path("page/frames" / file).c_str(), &status), 0);
        stored[read_file((std::filesystem::path("page/frames") / file).string())].insert(
            status.st_ino);
        ++files;
    }
    std::size_t inodes = 0;
    for (const auto& [bytes, alike] : stored) {
        EXPECT_EQ(alike.size(), 1U) << "bytes stored more than once";
        inodes += alike.size();
    }
    // The forest ahead of the front and the ashes behind it are the same
    // from frame to frame: most of the files are shared.
    EXPECT_LT(inodes * 2, files) << inodes << " of " << files;
}

TEST_F(ViewFramesTest, AFrameOfAnotherSizeIsRefusedBeforeAnythingIsMade) {
    write_file("small.csv", grid_of(10, 10, [](int, int) { return "tree"; }));
    ASSERT_EQ(shell("tessera small.csv -o small.png -c \"$(cat rules.txt)\" >/dev/null").status,
              0);
    const ToolRun refused = view("--frames f01.png f02.png small.png f03.png page");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "tessera-view: The frames are of one size: 'small.png' is 10 x 10, 'f01.png' "
              "600 x 300.\n");
    EXPECT_FALSE(std::filesystem::exists(path("page")));
    // An old page at the name keeps every byte.
    ASSERT_EQ(view("f01.png page").status, 0);
    const std::string before = read_file("page/picture.js");
    EXPECT_EQ(view("--frames f01.png small.png page").status, 1);
    EXPECT_EQ(read_file("page/picture.js"), before);
    // Made again, a page of frames replaces the old page.
    ASSERT_EQ(view("--frames f01.png f02.png page").status, 0);
    EXPECT_TRUE(std::filesystem::exists(path("page/frames/2/legend.js")));
    EXPECT_FALSE(std::filesystem::exists(path("page/tiles")));

    const ToolRun both = view("--frames --part 1/256 f01.png part");
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.err,
              "tessera-view: --frames makes a page, --part a part: not both\n"
              "Try 'tessera-view --help' for more information.\n");
}

}  // namespace
