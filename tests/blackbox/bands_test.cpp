#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tool.h"

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// What GNU parallel warns of a machine that forks slowly (it starts a process
// for each CPU before the first job, and tells when that took over a second):
// of the machine, not of the block, and taken out before standard error is compared.
std::string without_slow_start(const std::string& err) {
    std::string rest;
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
        const std::string line = err.substr(at, end - at);
        const bool slow_start =
            (line.starts_with("parallel: Warning: Starting ") &&
             line.find(" processes took > ") != std::string::npos && line.ends_with(" sec.\n")) ||
            line == "parallel: Warning: Consider adjusting -j. Press CTRL-C to stop.\n";
        if (!slow_start) {
            rest += line;
        }
        at = end;
    }
    return rest;
}

class BandsTest : public Blackbox {
  protected:
    // The band pictures, stacked top to bottom, must be the whole picture's rows.
    void expect_bands_of(const DecodedPicture& whole, std::size_t bands) const {
        std::vector<std::vector<std::uint32_t>> stacked;
        for (std::size_t band = 1; band <= bands; ++band) {
            const std::optional<DecodedPicture> picture =
                load_picture("band-" + std::to_string(band) + ".png");
            ASSERT_TRUE(picture.has_value()) << band;
            stacked.insert(stacked.end(), picture->rows.begin(), picture->rows.end());
        }
        EXPECT_FALSE(load_picture("band-" + std::to_string(bands + 1) + ".png").has_value());
        // Less the empty row that the grid's final line end adds to the whole picture.
        EXPECT_TRUE(stacked == std::vector(whole.rows.begin(), whole.rows.end() - 1));
    }

    // Writes `grid` and runs the guide's bands block on it, `rows` rows a
    // band, then tessera on the whole grid into whole-grid.png; `bands` is the
    // block as it ran.
    [[nodiscard]] ToolRun draw_in_bands(const std::string& grid, int rows,
                                        std::string& bands) const {
        write_file("grid.csv", grid);
        std::filesystem::create_directory(path(".parallel"));
        write_file(".parallel/will-cite", "");
        bands = replaced(readme_block("<!-- bands: "), "ROWS=5000", "ROWS=" + std::to_string(rows));
        return shell(bands + "tessera grid.csv -o whole-grid.png -c \"$RULES\" >/dev/null\n");
    }
};

TEST_F(BandsTest, TheReadmesManyGridsLinesRenderEveryGrid) {
    // Rule texts that a shell would take apart: a redirection and a command end.
    std::filesystem::create_directory(path("grids"));
    write_file("grids/a.csv", "x,x\n1,0");
    write_file("grids/b b.csv", "x\n0\n1");
    // Names that xargs would read quotes out of.
    write_file("grids/\"q\".csv", "x,x\n1,0");
    write_file("grids/it's.csv", "x,x\n1,0");
    write_file("rules.txt", "<default>=000000;1=FFFFFF");
    const ToolRun run = shell(readme_block("<!-- many grids:"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_bytes("", without_slow_start(run.err)));
    constexpr std::uint32_t WHITE = 0xFFFFFF;
    const std::vector<std::vector<std::uint32_t>> a = {{WHITE, 0}};
    const std::vector<std::vector<std::uint32_t>> b = {{0}, {WHITE}};
    for (const char* name : {"grids/a.csv.png", "grids/a.png", "grids/\"q\".csv.png",
                             "grids/\"q\".png", "grids/it's.csv.png", "grids/it's.png"}) {
        const std::optional<DecodedPicture> picture = load_picture(name);
        ASSERT_TRUE(picture.has_value()) << name;
        EXPECT_EQ(picture->rows, a) << name;
    }
    for (const char* name : {"grids/b b.csv.png", "grids/b b.png"}) {
        const std::optional<DecodedPicture> picture = load_picture(name);
        ASSERT_TRUE(picture.has_value()) << name;
        EXPECT_EQ(picture->rows, b) << name;
    }
}

TEST_F(BandsTest, TheReadmesBandsStackIntoTheWholePicture) {
    // Eleven rows of four each: two whole bands and one short one. CR LF line ends,
    // a ragged row, a key without a rule, and a final line end.
    std::string grid = "a,b,c,d,e\r\n";
    const char* const words[] = {"forest", "water", "urban", "meadow"};
    for (int row = 0; row < 11; ++row) {
        for (int x = 0; x < (row == 6 ? 3 : 5); ++x) {
            grid += (x == 0 ? "" : ",");
            grid += words[(row * 3 + x * 7) % 4];
        }
        grid += "\r\n";
    }
    std::string bands;
    const ToolRun whole = draw_in_bands(grid, 4, bands);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::optional<DecodedPicture> picture = load_picture("whole-grid.png");
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->rows.size(), 12U);
    expect_bands_of(*picture, 3);

    // Stitched into one picture: the grid's rows, pixel for pixel.
    const ToolRun stitch = shell("export ROWS=4\n" + readme_block("<!-- stitch: "));
    ASSERT_EQ(stitch.status, 0) << stitch.err;
    const std::optional<DecodedPicture> stitched = load_picture("whole.png");
    ASSERT_TRUE(stitched.has_value());
    EXPECT_TRUE(stitched->rows == std::vector(picture->rows.begin(), picture->rows.end() - 1));

    // The same, through GNU parallel's machinery for other machines; ":" is this one.
    for (int band = 1; band <= 3; ++band) {
        std::filesystem::remove(path("band-" + std::to_string(band) + ".png"));
    }
    const std::string across =
        replaced(readme_block("<!-- bands across machines"), "host1,host2", ":");
    const ToolRun remote =
        shell(replaced(bands, "parallel --pipe", "true || parallel --pipe") + across);
    ASSERT_EQ(remote.status, 0) << remote.err;
    expect_bands_of(*picture, 3);
}

// Run again in the same directory on a shorter grid, the bands and the stitch
// are this run's alone; and a band of another height is refused, named.
TEST_F(BandsTest, ASecondRunStitchesItsOwnBandsAndNoBandOfAnotherHeight) {
    const auto grid_of = [](int rows) {
        std::string grid = "a,b,c";
        for (int row = 0; row < rows; ++row) {
            grid += "\n";
            grid += row % 2 == 0 ? "forest,water,urban" : "urban,forest,water";
        }
        return grid;
    };
    const std::string stitch = "export ROWS=4\n" + readme_block("<!-- stitch: ");
    std::string bands;
    ASSERT_EQ(draw_in_bands(grid_of(20), 4, bands).status, 0);
    ASSERT_EQ(shell(stitch).status, 0);
    ASSERT_EQ(draw_in_bands(grid_of(11), 4, bands).status, 0);
    const ToolRun again = shell(stitch);
    ASSERT_EQ(again.status, 0) << again.err;
    const std::optional<DecodedPicture> stitched = load_picture("whole.png");
    const std::optional<DecodedPicture> whole = load_picture("whole-grid.png");
    ASSERT_TRUE(stitched.has_value() && whole.has_value());
    EXPECT_EQ(stitched->rows.size(), 11U);
    EXPECT_TRUE(stitched->rows == whole->rows);

    std::filesystem::remove(path("whole.png"));
    std::filesystem::copy_file(path("band-3.png"), path("band-2.png"),
                               std::filesystem::copy_options::overwrite_existing);
    const ToolRun refused = shell(stitch);
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(refused.err, "band 2 is 3 rows high, not 4\n");
    EXPECT_FALSE(std::filesystem::exists(path("whole.png")));
}

// Rows of 100 KB: GNU parallel's block holds a band, and it says nothing.
TEST_F(BandsTest, TheReadmesBandsOfLongRowsDrawWithoutAWord) {
    std::string grid = std::string(15999, ',') + "\n";
    const char* const words[] = {"forest", "water", "urban", "meadow"};
    for (int row = 0; row < 30; ++row) {
        for (int x = 0; x < 16000; ++x) {
            grid += (x == 0 ? "" : ",");
            grid += words[(row + x * 7 + x / 5) % 4];
        }
        grid += "\n";
    }
    std::string bands;
    const ToolRun whole = draw_in_bands(grid, 12, bands);
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(same_bytes("", without_slow_start(whole.err)));
    const std::optional<DecodedPicture> picture = load_picture("whole-grid.png");
    ASSERT_TRUE(picture.has_value());
    expect_bands_of(*picture, 3);
}

// Each cell a block of 8 x 8 pixels of exactly its color.
TEST_F(BandsTest, TheReadmesZoomRepeatsEveryPixel) {
    std::filesystem::copy(TESSERA_EXAMPLES, path("examples"));
    const ToolRun run = shell(readme_block("<!-- zoom:"));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<DecodedPicture> small = load_picture("level.png");
    const std::optional<DecodedPicture> big = load_picture("level-big.png");
    ASSERT_TRUE(small.has_value() && big.has_value());
    ASSERT_EQ(big->rows.size(), small->rows.size() * 8);
    for (std::size_t y = 0; y < big->rows.size(); ++y) {
        const std::vector<std::uint32_t>& cells = small->rows[y / 8];
        ASSERT_EQ(big->rows[y].size(), cells.size() * 8) << y;
        for (std::size_t x = 0; x < big->rows[y].size(); ++x) {
            ASSERT_EQ(big->rows[y][x], cells[x / 8]) << x << ", " << y;
        }
    }
}

}  // namespace
