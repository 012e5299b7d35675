#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tool.h"

namespace {

// The guide's conversions of grids that other programs write, each run as
// it stands on a small file of its kind, and each picture compared, pixel for
// pixel, with the cells the file means: the files as they are, and each with
// a UTF-8 byte-order mark before it, as Windows programs save them.
class ConversionsTest : public Blackbox, public testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        Blackbox::SetUp();
        for (const auto& fixture : std::filesystem::directory_iterator(TESSERA_FIXTURES)) {
            const std::string name = fixture.path().filename().string();
            std::filesystem::copy(fixture.path(), path(name));
            if (GetParam() && !name.ends_with(".gz") && !name.ends_with(".tif")) {
                write_file(name, "\xEF\xBB\xBF" + read_file(name));
            }
        }
    }

    // `rows` spells the picture a character a pixel, each one's color in `colors`.
    void expect_picture(const std::string& name, const std::vector<std::string>& rows,
                        const std::map<char, std::uint32_t>& colors) const {
        SCOPED_TRACE(name);
        const std::optional<DecodedPicture> picture = load_picture(name);
        ASSERT_TRUE(picture.has_value());
        ASSERT_EQ(picture->rows.size(), rows.size());
        for (std::size_t y = 0; y < rows.size(); ++y) {
            ASSERT_EQ(picture->rows[y].size(), rows[y].size()) << "row " << y;
            for (std::size_t x = 0; x < rows[y].size(); ++x) {
                EXPECT_EQ(picture->rows[y][x], colors.at(rows[y][x])) << x << ", " << y;
            }
        }
    }

    void run_block(const std::string& marker) const {
        const ToolRun run = shell("set -o pipefail\n" + readme_block("<!-- " + marker + ":"));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(same_bytes("", run.err));
    }
};

// The ESRI grid's raster as a GeoTIFF, which GIS programs read back where
// the raster lies, from the world file beside the picture.
TEST_P(ConversionsTest, AGeoTiffDrawnWhereItLies) {
    run_block("geotiff");
    expect_picture("landcover.png", {"ffwwb", "fwwbb", "nwbbb", "nnbff"},
                   {{'f', 0x2E7D32}, {'w', 0xF9A825}, {'b', 0x1E88E5}, {'n', 0x9E9E9E}});
    const ToolRun placed = shell("gdalinfo landcover.png | grep -E '^(Origin|Pixel Size) '");
    ASSERT_EQ(placed.status, 0) << placed.err;
    EXPECT_EQ(placed.out,
              "Origin = (500000.000000000000000,4100120.000000000000000)\n"
              "Pixel Size = (30.000000000000000,-30.000000000000000)\n");
}

TEST_P(ConversionsTest, AnEsriAsciiGrid) {
    run_block("esri");
    // NODATA (-9999), the key nodata, in the default color, white.
    expect_picture("landcover.png", {"ffwwb", "fwwbb", "-wbbb", "--bff"},
                   {{'f', 0x2E7D32}, {'w', 0xF9A825}, {'b', 0x1E88E5}, {'-', 0xFFFFFF}});
}

TEST_P(ConversionsTest, ATextGridOfOneCharacterACell) {
    run_block("characters");
    // Blank cells, and the ends of short lines, in the default color.
    expect_picture("level.png",
                   {"  #####_", "###   #_", "#.@$  #_", "### $.#_", "#.##$ #_", "# # . ##",
                    "#$ *$$.#", "#   .  #", "########"},
                   {{' ', 0xD7CCC8},
                    {'_', 0xD7CCC8},
                    {'#', 0x5D4037},
                    {'.', 0xFFEB3B},
                    {'$', 0xFF9800},
                    {'*', 0x43A047},
                    {'@', 0x1E88E5}});
}

TEST_P(ConversionsTest, LinesSeparatedBySemicolonsTabsOrBlanks) {
    run_block("separators");
    const std::map<char, std::uint32_t> colors = {
        {'g', 0x7CB342}, {'f', 0x2E7D32}, {'w', 0x1E88E5}, {'s', 0xFDD835}, {'-', 0x000000}};
    // CR LF lines, and an empty cell.
    expect_picture("terrain.png", {"ggws", "gfws", "ff-w"}, colors);
    expect_picture("terrain-tabs.png", {"ggw", "gfw"}, colors);
    expect_picture("terrain-blanks.png", {"ggw", "gfw"}, colors);
}

TEST_P(ConversionsTest, ALayerOfATiledMap) {
    run_block("tiled");
    // The first layer only; tile 0 is no tile, in the default color.
    expect_picture("map.png", {"ggww", "gddw", "-dgg"},
                   {{'g', 0x7CB342}, {'w', 0x1E88E5}, {'d', 0x8D6E63}, {'-', 0x000000}});
}

TEST_P(ConversionsTest, AGridWithoutAWidthLineOrWithAFinalLineEnd) {
    const std::map<char, std::uint32_t> colors = {{'1', 0xFF0000}, {'2', 0x0000FF}};
    run_block("no width line");
    expect_picture("with-width.png", {"122", "211", "112"}, colors);
    run_block("final line end");
    expect_picture("trimmed.png", {"122", "211"}, colors);
}

TEST_P(ConversionsTest, NumbersBinnedIntoClasses) {
    run_block("classes");
    // An empty cell stays empty; the no-data value, as written or not, and NaN are
    // `nodata`; a cell that is no number keeps its text (n/a), which no rule names.
    expect_picture(
        "classes.png", {"lmh-", "mhlm", "nnn-"},
        {{'l', 0xA5D6A7}, {'m', 0x8D6E63}, {'h', 0xFFFFFF}, {'n', 0x9E9E9E}, {'-', 0x000000}});
}

TEST_P(ConversionsTest, KeysThatHoldASpaceRecodedFirst) {
    run_block("keys with spaces");
    expect_picture("keys.png", {"hrm", "mhr"}, {{'h', 0xFFFFFF}, {'r', 0x795548}, {'m', 0x9CCC65}});
}

TEST_P(ConversionsTest, CellsSeparatedByACommaAndBlanks) {
    run_block("comma and blanks");
    // CR LF lines, blanks before and after cells, a player's start inside a cell.
    expect_picture("wesnoth.png", {"ggwf", "gkww", "fggw"},
                   {{'g', 0x7CB342}, {'f', 0x2E7D32}, {'w', 0x1E88E5}, {'k', 0xE53935}});
}

TEST_P(ConversionsTest, ACsvExportWithAHeaderRowNamesAndQuotes) {
    run_block("csv export");
    // R's write.csv on Windows: CR LF lines, quoted row names, quoted cells, an
    // empty cell, a comma inside a quoted cell, which no rule names, doubled
    // quotes inside one and a semicolon.
    const std::map<char, std::uint32_t> colors = {
        {'y', 0xFFEB3B}, {'b', 0x1E88E5}, {'d', 0x8D6E63}, {'w', 0x43A047}, {'-', 0x000000}};
    expect_picture("export.png", {"ybd", "byy", "--b", "wyd"}, colors);
    // pandas' to_csv: the index unquoted, its header cell empty, and only a cell
    // with a comma or a quote quoted: the blank and the semicolon of the others too.
    std::string block = readme_block("<!-- csv export:");
    for (const auto& [from, to] :
         {std::pair{"export.csv", "pandas.csv"}, std::pair{"export-grid.csv", "pandas-grid.csv"},
          std::pair{"export.png", "pandas.png"}}) {
        ASSERT_NE(block.find(from), std::string::npos) << from;
        block.replace(block.find(from), std::string(from).size(), to);
    }
    const ToolRun pandas = shell(block);
    ASSERT_EQ(pandas.status, 0) << pandas.err;
    expect_picture("pandas.png", {"ybd", "byy", "--b", "wyd"}, colors);
}

// GDAL's XYZ of a raster across the Greenwich meridian (x in exponents about
// 0, a no-data value), as GDAL writes it, with its header line and commas,
// and both out of order, with CR LF lines and a cell left out.
TEST_P(ConversionsTest, OneRecordACellAsGdalWritesItInAnyOrder) {
    run_block("xyz");
    const std::map<char, std::uint32_t> colors = {
        {'1', 0x2E7D32}, {'2', 0xF9A825}, {'3', 0x1E88E5}, {'n', 0x9E9E9E}, {'-', 0x000000}};
    const std::vector<std::string> picture = {"11223", "12233", "n2331", "nn311"};
    expect_picture("greenwich.png", picture, colors);
    ASSERT_EQ(shell("head -n 1 greenwich-header.csv > shuffled.csv\n"
                    "tail -n +2 greenwich-header.csv | shuf --random-source=<(yes) | "
                    "grep -v '^0,51.47785' | sed 's/$/\\r/' >> shuffled.csv\n"
                    "sed '1s/^\\xEF\\xBB\\xBF//' greenwich.xyz | shuf --random-source=<(yes) "
                    "> shuffled.xyz")
                  .status,
              0);
    std::vector<std::string> missing = picture;
    missing[2][2] = '-';
    for (const auto& [file, expected] :
         {std::pair{"greenwich-header.csv", picture}, std::pair{"shuffled.csv", missing},
          std::pair{"shuffled.xyz", picture}}) {
        SCOPED_TRACE(file);
        std::string block = readme_block("<!-- xyz:");
        for (std::size_t at = 0; (at = block.find("greenwich.xyz", at)) != std::string::npos;) {
            block.replace(at, std::string("greenwich.xyz").size(), file);
        }
        const ToolRun run = shell("set -o pipefail\n" + block);
        ASSERT_EQ(run.status, 0) << run.err;
        expect_picture("greenwich.png", expected, colors);
    }
}

TEST_P(ConversionsTest, AGzippedGridDrawnAsItIsUnpacked) {
    run_block("gzip");
    expect_picture("unpacked.png", {"122", "211"}, {{'1', 0xFF0000}, {'2', 0x0000FF}});
}

INSTANTIATE_TEST_SUITE_P(Files, ConversionsTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "AfterAByteOrderMark" : "AsSaved";
                         });

}  // namespace
