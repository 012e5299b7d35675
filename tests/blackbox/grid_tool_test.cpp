// tessera-grid as users run it: rasters GDAL's own tools write, x,y,value
// lines, CSV exports and numpy's text, each made into tessera's grid and
// drawn by tessera, and what it does with input that is none of these.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "blackbox/tool.h"

namespace {

constexpr float FLOAT_TOP = std::numeric_limits<float>::max();
constexpr float FLOAT_NAN = std::numeric_limits<float>::quiet_NaN();
constexpr double DOUBLE_NAN = std::numeric_limits<double>::quiet_NaN();

// The rows of a grid text after its width line, each cut at its commas.
std::vector<std::vector<std::string>> rows_of(const std::string& grid) {
    std::vector<std::vector<std::string>> rows;
    std::size_t at = grid.find('\n');
    while (at != std::string::npos) {
        const std::size_t end = grid.find('\n', at + 1);
        const std::string line = grid.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        rows.emplace_back();
        for (std::size_t from = 0;;) {
            const std::size_t comma = line.find(',', from);
            rows.back().push_back(line.substr(from, comma - from));
            if (comma == std::string::npos) {
                break;
            }
            from = comma + 1;
        }
        at = end;
    }
    return rows;
}

class GridToolTest : public Blackbox {
  protected:
    // A raster of `values`, `width` a row, written raw with an ENVI header and
    // made a GeoTIFF by gdal_translate with `options` (-a_nodata, -a_ullr).
    template <class T>
    void write_raster(const std::string& name, int envi_type, int width,
                      const std::vector<T>& values, const std::string& options = "") const {
        std::string bytes(values.size() * sizeof(T), '\0');
        std::memcpy(bytes.data(), values.data(), bytes.size());
        write_file(name + ".bin", bytes);
        write_file(name + ".hdr",
                   "ENVI\nsamples = " + std::to_string(width) +
                       "\nlines = " + std::to_string(values.size() / width) +
                       "\nbands = 1\nheader offset = 0\ndata type = " + std::to_string(envi_type) +
                       "\ninterleave = bsq\nbyte order = 0\n");
        const ToolRun made =
            shell("gdal_translate -q -of GTiff " + options + " " + name + ".bin " + name);
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // Every pixel of `picture` in the color `colors` gives its cell's key.
    void expect_drawn(const std::string& picture, const std::string& grid,
                      const std::map<std::string, std::uint32_t>& colors) const {
        const std::vector<std::vector<std::string>> rows = rows_of(grid);
        const std::optional<DecodedPicture> decoded = load_picture(picture);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->rows.size(), rows.size());
        for (std::size_t y = 0; y < rows.size(); ++y) {
            ASSERT_EQ(decoded->rows[y].size(), rows[y].size()) << "row " << y;
            for (std::size_t x = 0; x < rows[y].size(); ++x) {
                EXPECT_EQ(decoded->rows[y][x], colors.at(rows[y][x])) << x << ", " << y;
            }
        }
    }

    // A rule for each key of `grid`, each a color of its own, and its colors.
    static std::string rules_for(const std::string& grid,
                                 std::map<std::string, std::uint32_t>& colors) {
        std::string rules = "<default>=000000";
        colors[""] = 0;
        for (const auto& row : rows_of(grid)) {
            for (const std::string& key : row) {
                if (!colors.contains(key)) {
                    const auto color = static_cast<std::uint32_t>(0x101010 * colors.size());
                    colors[key] = color;
                    char hex[8];
                    (void)std::snprintf(hex, sizeof hex, "%06X", color);
                    rules += ";" + key + "=" + hex;
                }
            }
        }
        return rules;
    }
};

TEST_F(GridToolTest, EachBandTypeGivesEachCellItsValueExactlyAndTesseraDrawsIt) {
    write_raster<std::uint8_t>("byte.tif", 1, 3, {0, 7, 255, 1, 2, 255}, "-a_nodata 255");
    write_raster<std::int16_t>("int16.tif", 2, 2, {-32768, -9999, 0, 32767}, "-a_nodata -9999");
    // NoData as GDAL stores the lowest float, and the shortest texts of floats.
    write_raster<float>(
        "float32.tif", 4, 4,
        {0.1F, 1.0F / 3, 16777216.0F, -0.0F, FLOAT_TOP, 1e-45F, FLOAT_NAN, -FLOAT_TOP},
        "-a_nodata -3.4028234663852886e+38");
    write_raster<double>("float64.tif", 5, 3, {0.1, 1.0 / 3, DOUBLE_NAN, 5e-324, 1e21, -2.5});
    const struct {
        const char* raster;
        const char* grid;
    } cases[] = {
        {"byte.tif", ",,\n0,7,nodata\n1,2,nodata"},
        {"int16.tif", ",\n-32768,nodata\n0,32767"},
        {"float32.tif", ",,,\n0.1,0.33333334,16777216,-0\n3.4028235e+38,1e-45,nodata,nodata"},
        {"float64.tif", ",,\n0.1,0.3333333333333333,nodata\n5e-324,1e+21,-2.5"},
    };
    for (const auto& [raster, grid] : cases) {
        SCOPED_TRACE(raster);
        const ToolRun run = shell(std::string("tessera-grid ") + raster);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, grid);
        EXPECT_EQ(run.err, "");
        std::map<std::string, std::uint32_t> colors;
        const std::string rules = rules_for(grid, colors);
        const ToolRun drawn =
            shell("set -o pipefail\ntessera-grid " + std::string(raster) +
                  " | tessera /dev/stdin -o drawn.png -c '" + rules + "' >/dev/null");
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        expect_drawn("drawn.png", grid, colors);
    }
}

TEST_F(GridToolTest, NoDataAsGdalinfoPrintsItMatchesTheFloat32CellsAGdalExportWrites) {
    write_raster<float>("dem.tif", 4, 3, {-FLOAT_TOP, 12.5F, -FLOAT_TOP, 7.0F, 0.25F, -FLOAT_TOP},
                        "-a_ullr 0 2 3 0");
    ASSERT_EQ(shell("gdal_translate -q -of XYZ dem.tif dem.xyz && grep -c "
                    "'3.4028234663852886e+38' dem.xyz")
                  .out,
              "3\n");
    const std::string grid = ",,\nnodata,12.5,nodata\n7,0.25,nodata";
    EXPECT_EQ(shell("tessera-grid --nodata=-3.4028235e+38 dem.tif").out, grid);
    EXPECT_EQ(shell("tessera-grid --nodata=-3.4028235e+38 dem.xyz").out, grid);
    // Without it, the lowest float is a value like any other.
    EXPECT_EQ(shell("tessera-grid dem.tif").out,
              ",,\n-3.4028235e+38,12.5,-3.4028235e+38\n7,0.25,-3.4028235e+38");
    write_raster<std::uint8_t>("byte.tif", 1, 2, {1, 2});
    const ToolRun refused = shell("tessera-grid --nodata=300 byte.tif");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(
        refused.err,
        "tessera-grid: Cannot read 'byte.tif': --nodata=300 is no value a Byte band holds.\n");
}

TEST_F(GridToolTest, AnEsriGridWithARowOfNanKeepsEveryRowInPlace) {
    write_raster<float>("heights.tif", 4, 3,
                        {1.5F, 2, 3, FLOAT_NAN, FLOAT_NAN, FLOAT_NAN, -2.5F, -2, 4},
                        "-a_nodata -9999 -a_ullr 0 3 3 0");
    const ToolRun asc =
        shell("gdal_translate -q -of AAIGrid heights.tif heights.asc && sed -n 8p heights.asc");
    ASSERT_EQ(asc.status, 0) << asc.err;
    EXPECT_EQ(asc.out.find_first_not_of(' '), asc.out.find("nan")) << asc.out;
    EXPECT_EQ(shell("tessera-grid heights.asc").out,
              ",,\n1.5,2,3\nnodata,nodata,nodata\n-2.5,-2,4");
}

// numpy's savetxt, as a simulation writes each frame: no width line, a final
// line end, and NaN and infinities as numpy and C print them.
TEST_F(GridToolTest, NumpysTextIsBinnedByNumberAndDrawnWithoutAShiftedRow) {
    const ToolRun saved = shell(
        "/usr/bin/python3 -c 'import numpy as np; np.savetxt(\"frame.csv\", np.array([[1, 12.5, "
        "np.nan], [np.inf, -np.inf, -9999]]), delimiter=\",\")'\n"
        "printf '%s\\n' '-nan,+inf,Infinity' '1e309,0x10,' >> frame.csv\n"
        "head -n 1 frame.csv");
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out, "1.000000000000000000e+00,1.250000000000000000e+01,nan\n");
    const std::string grid = ",,\nlow,mid,nodata\nhigh,low,nodata\nnodata,high,high\nhigh,0x10,";
    const ToolRun classed =
        shell("tessera-grid --classes=10,100 --names=low,mid,high --nodata=-9999 frame.csv");
    EXPECT_EQ(classed.status, 0) << classed.err;
    EXPECT_EQ(classed.out, grid);
    std::map<std::string, std::uint32_t> colors;
    const std::string rules = rules_for(grid, colors);
    ASSERT_EQ(shell("tessera-grid --classes=10,100 --names=low,mid,high --nodata=-9999 "
                    "frame.csv | tessera /dev/stdin -o frame.png -c '" +
                    rules + "' >/dev/null")
                  .status,
              0);
    expect_drawn("frame.png", grid, colors);
    // Without classes or NoData, each cell keeps its text.
    EXPECT_EQ(rows_of(shell("tessera-grid frame.csv").out)[2],
              (std::vector<std::string>{"-nan", "+inf", "Infinity"}));
}

// The guide's frames of a simulation, each drawn whole: no row lost to a
// width line, none of the default color after the final line end.
TEST_F(GridToolTest, TheGuidesFramesAreDrawnAsNumpyWroteThem) {
    const ToolRun saved = shell(
        "mkdir frames\n"
        "/usr/bin/python3 -c 'import numpy as np\n"
        "for t in range(3): np.savetxt(\"frames/f%d.csv\" % t, (np.arange(12).reshape(3, 4) + "
        "t) % 3, fmt=\"%d\", delimiter=\",\")'");
    ASSERT_EQ(saved.status, 0) << saved.err;
    const ToolRun run = shell("set -o pipefail\n" + readme_block("<!-- frames:"));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::map<std::string, std::uint32_t> colors = {
        {"0", 0xFFFFFF}, {"1", 0x2E7D32}, {"2", 0xE53935}};
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        std::string grid = ",,,";
        for (int row = 0; row < 3; ++row) {
            grid += '\n';
            for (int column = 0; column < 4; ++column) {
                if (column > 0) {
                    grid += ',';
                }
                grid += std::to_string((row * 4 + column + t) % 3);
            }
        }
        expect_drawn("frames/f" + std::to_string(t) + ".png", grid, colors);
    }
}

TEST_F(GridToolTest, XyzLinesArePlacedByTheirValuesInAnyOrder) {
    const struct {
        const char* name;
        std::string text;
        const char* options;
        const char* grid;
    } cases[] = {
        // 10 and 10.0 are one column, 1 and 1.0 one row; a header; out of order.
        {"ten", "x y z\n11 1 b\n10 2.0 c\n10.0 1 a\n11.0 2 d\n", "", ",\nc,d\na,b"},
        {"y up", "x y z\n11 1 b\n10 2.0 c\n10.0 1 a\n11.0 2 d\n", "--y-up", ",\na,b\nc,d"},
        // A column no line gives, as gdal2xyz -skipnodata leaves out, stays a column.
        {"gap", "0,5,a\n3,5,d\n1,5,b\n", "", ",,,\na,b,,d"},
        {"missing cell", "0 0 a\n1 0 b\n1 1 c\n", "", ",\n,c\na,b"},
        {"crlf and a mark",
         "\xEF\xBB\xBF"
         "0, 0, 1\r\n1, 0, 2\r\n",
         "", ",\n1,2"},
        // A float's rounding in a coordinate is the same coordinate.
        {"rounding", "0.1 0 c\n0.30000000000000004 0 a\n0.3 1 b\n", "", ",\n,b\nc,a"},
        {"classes", "0 0 -9999\n1 0 5\n2 0 nan\n3 0 word\n",
         "--nodata=-9999 --classes=1 --names=lo,hi", ",,,\nnodata,hi,nodata,word"},
    };
    for (const auto& [name, text, options, grid] : cases) {
        SCOPED_TRACE(name);
        write_file("cells.xyz", text);
        const ToolRun run = shell(std::string("tessera-grid ") + options + " cells.xyz");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, grid);
        EXPECT_EQ(run.err, "");
    }
    // The steps place the picture: the centre of its top-left cell and a cell's size.
    write_file("cells.xyz", "100.5 20 a\n101.5 20 b\n100.5 18 c\n");
    ASSERT_EQ(shell("tessera-grid --world=cells.pgw cells.xyz").status, 0);
    EXPECT_EQ(read_file("cells.pgw"), "1\n0\n0\n-2\n100.5\n20\n");
}

TEST_F(GridToolTest, XyzLinesThatMakeNoGridAreRefusedWithTheirLines) {
    const struct {
        std::string text;
        const char* err;
    } cases[] = {
        {"1 1 a\n2 1 b\n1.0 1 c\n",
         "Cannot read 'cells.xyz': lines 1 and 3 both give the cell at 1, 1 (--from=csv reads "
         "it as a CSV)"},
        {"0 0 a\n1 0 b\n1.4142135 0 c\n",
         "Cannot read 'cells.xyz': its x values lie on no grid of equal steps (0, 1 and "
         "1.4142135 among them) (--from=csv reads it as a CSV)"},
        {"0 0 a\n1 0 b\n2 0 c\n3 0 d\n4 0 e\n5 0 f\n6 0 g\n7 0 h\n8 0 i\n9 0\n",
         "Cannot read 'cells.xyz': line 10 is no x,y,value line: it holds 2 fields (--from=csv "
         "reads it as a CSV)"},
        // A coordinate out of place makes a grid wider than any picture.
        {"0 0 a\n1 0 b\n300000000 0 c\n",
         "Cannot read 'cells.xyz': its x values, from 0 to 3e+08 in steps of 1, make a grid "
         "300000001 cells across, more than tessera draws (178956970) (--from=csv reads it as a "
         "CSV)"},
        {"0 0 a\n1 0 b\nnan 1 c\n",
         "Cannot read 'cells.xyz': line 3 places its cell at nan, 1, which is no place "
         "(--from=csv reads it as a CSV)"},
    };
    for (const auto& [text, err] : cases) {
        SCOPED_TRACE(text);
        write_file("cells.xyz", text);
        write_file("old.csv", "kept");
        const ToolRun run = shell("tessera-grid cells.xyz -o old.csv");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("tessera-grid: ") + err + ".\n");
        EXPECT_EQ(read_file("old.csv"), "kept");
    }
    // Named as a CSV, the same lines are cells.
    write_file("cells.xyz", "1 1 a\n2 1 b\n1.0 1 c\n");
    EXPECT_EQ(shell("tessera-grid --from=csv cells.xyz").out, "\n1_1_a\n2_1_b\n1.0_1_c");
}

TEST_F(GridToolTest, ACsvIsReadAsRfc4180ReadsIt) {
    const struct {
        const char* name;
        std::string text;
        const char* options;
        const char* grid;
    } cases[] = {
        // Doubled quotes, a comma and a line end in quoted cells, CR LF lines.
        {"quotes", "\"a\"\"b\",\"x,y\",\"l1\r\nl2\",pl ain\r\n1,\"2\",3,4\r\n", "",
         ",,,\na\"b,x_y,l1__l2,pl_ain\n1,2,3,4"},
        // pandas: the index's header empty, a semicolon, an empty cell.
        {"pandas", ",V1,V2\n0,1,a;b\n1,,2\n", "--header --row-names", ",\n1,a_b\n,2"},
        {"header only", "V1,V2,V3\n", "--header", ",,"},
        {"no final line end", "1,2\n3,4", "", ",\n1,2\n3,4"},
        {"quoted empty cells", "\"\",\"\"\n", "", ",\n,"},
    };
    for (const auto& [name, text, options, grid] : cases) {
        SCOPED_TRACE(name);
        write_file("export.csv", text);
        const ToolRun run = shell(std::string("tessera-grid ") + options + " export.csv");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, grid);
        // Pieces of a pipe read as the file's bytes are.
        EXPECT_EQ(
            shell(std::string("tessera-grid --from=csv ") + options + " /dev/stdin < export.csv")
                .out,
            grid);
    }
}

// What was written to standard output stays the start of the grid; -o gets
// nothing, and an old file there keeps its bytes.
TEST_F(GridToolTest, ACsvNoReaderCouldAgreeOnIsRefusedWithItsLineAndCell) {
    const struct {
        std::string text;
        const char* out;
        const char* err;
    } cases[] = {
        {"1,2\n2\"x,3\n", ",\n1,2", "line 2, cell 1 holds a quote, but does not begin with one"},
        {"1,\"ab\"c\n", "", "line 1, cell 2 has text after its closing quote"},
        {"1,2\n3,\"open\n4,5\n", ",\n1,2",
         "the quote that begins cell 2 of line 2 is never closed"},
        {"1,2\n3\n4,5\n", ",\n1,2", "line 2 holds 1 cell where line 1 holds 2"},
        {"", "", "it holds no cells"},
    };
    for (const auto& [text, out, err] : cases) {
        SCOPED_TRACE(text);
        write_file("bad.csv", text);
        write_file("old.csv", "kept");
        const ToolRun run = shell("tessera-grid --from=csv bad.csv");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, out);
        EXPECT_EQ(run.err, std::string("tessera-grid: Cannot read 'bad.csv': ") + err + ".\n");
        EXPECT_EQ(shell("tessera-grid --from=csv bad.csv -o old.csv").status, 1);
        EXPECT_EQ(read_file("old.csv"), "kept");
    }
}

TEST_F(GridToolTest, TheOutputIsNeverTheInputAndAPlacementIsWrittenOnlyWhereThereIsOne) {
    write_file("grid.csv", "1,2\n");
    const ToolRun itself = shell("tessera-grid grid.csv -o grid.csv");
    EXPECT_EQ(itself.status, 1);
    EXPECT_EQ(itself.err, "tessera-grid: Cannot save to 'grid.csv': it is the input file.\n");
    EXPECT_EQ(read_file("grid.csv"), "1,2\n");

    const ToolRun world = shell("tessera-grid grid.csv --world=grid.pgw -o new.csv");
    EXPECT_EQ(world.status, 1);
    EXPECT_EQ(world.err,
              "tessera-grid: --world needs a raster or x,y,value lines, whose cells have a place, "
              "and 'grid.csv' is read as a CSV.\n");
    // A raster GDAL places nowhere.
    write_raster<std::uint8_t>("plain.tif", 1, 2, {1, 2});
    const ToolRun unplaced = shell("tessera-grid plain.tif --world=plain.pgw -o plain.csv");
    EXPECT_EQ(unplaced.status, 1);
    EXPECT_EQ(unplaced.err,
              "tessera-grid: Cannot save to 'plain.pgw': 'plain.tif' holds no placement.\n");
    EXPECT_EQ(shell("ls new.csv plain.csv plain.pgw 2>&1 | grep -c 'No such file'").out, "3\n");

    write_raster<std::uint8_t>("placed.tif", 1, 2, {1, 2, 3, 4},
                               "-a_ullr 500000 4100060 500060 4100000");
    ASSERT_EQ(shell("tessera-grid placed.tif --world=placed.pgw -o placed.csv").status, 0);
    EXPECT_EQ(read_file("placed.pgw"), "30\n0\n0\n-30\n500015\n4100045\n");
    EXPECT_EQ(read_file("placed.csv"), ",\n1,2\n3,4");
}

TEST_F(GridToolTest, RefusedCommandLinesSayWhatToGive) {
    write_raster<std::uint8_t>("one.tif", 1, 2, {1, 2, 3, 4});
    const struct {
        const char* words;
        const char* err;
    } cases[] = {
        {"", "Name the file to read"},
        {"a b", "Name one file"},
        {"--band=0 one.tif", "--band takes a band's number, 1 for the first, not '0'"},
        {"--from=tiff one.tif", "--from takes raster, xyz or csv, not 'tiff'"},
        {"--classes=1,1 --names=a,b,c one.tif",
         "--classes takes rising numbers, and 1 does not rise"},
        {"--classes=1,x --names=a,b,c one.tif", "--classes takes numbers, and 'x' is none"},
        {"--classes=1 --names=a one.tif",
         "--names takes one name more than --classes has bounds (2, not 1)"},
        {"--names=a,b one.tif", "--classes and --names come together"},
        {"--classes=1 --names='a b,c' one.tif",
         "--names takes keys a rule can name, and 'a b' is none"},
        {"--nodata=none one.tif", "--nodata takes a number, and 'none' is none"},
    };
    for (const auto& [words, err] : cases) {
        SCOPED_TRACE(words);
        const ToolRun run = shell(std::string("tessera-grid ") + words);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("tessera-grid: ") + err +
                               "\nTry 'tessera-grid --help' for more information.\n");
    }
    const ToolRun band = shell("tessera-grid --band=2 one.tif");
    EXPECT_EQ(band.status, 1);
    EXPECT_EQ(band.err,
              "tessera-grid: Cannot read 'one.tif': it holds 1 band, and --band=2 is "
              "none of them.\n");
    // An option the input's kind has no use for is not passed over.
    write_file("grid.csv", "1,2\n");
    for (const auto& [words, err] :
         {std::pair{"--header one.tif",
                    "--header has no use for a raster, and 'one.tif' is read "
                    "as one"},
          std::pair{"--band=2 grid.csv",
                    "--band has no use for a CSV, and 'grid.csv' is read as "
                    "one"}}) {
        const ToolRun run = shell(std::string("tessera-grid ") + words);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("tessera-grid: ") + err + ".\n");
    }
    const ToolRun help = shell("tessera-grid --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: tessera-grid [options] <input>\n")) << help.out;
}

}  // namespace
