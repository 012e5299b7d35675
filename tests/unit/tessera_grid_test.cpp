#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "tessera-grid/cell_values.h"
#include "tessera-grid/csv_cells.h"
#include "tessera-grid/grid_text.h"

namespace {

TEST(ReadNumber, ReadsWhatCAndNumpyWriteAndNothingElse) {
    const struct {
        const char* text;
        std::optional<double> number;
    } cases[] = {
        {"12", 12},
        {"-9999.0", -9999},
        {"+7", 7},
        {"1.5e3", 1500},
        {"1e309", std::numeric_limits<double>::infinity()},
        {"-1e309", -std::numeric_limits<double>::infinity()},
        {"1e-400", 0},
        {"inf", std::numeric_limits<double>::infinity()},
        {"+Infinity", std::numeric_limits<double>::infinity()},
        {"0x10", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"n/a", std::nullopt},
    };
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(read_number(text), number) << text;
    }
    for (const char* nan : {"nan", "-nan", "NaN", "+nan"}) {
        const std::optional<double> number = read_number(nan);
        ASSERT_TRUE(number) << nan;
        EXPECT_TRUE(std::isnan(*number)) << nan;
    }
}

TEST(IsNodata, AFloat32CellMatchesTheNodataThatPrintsIt) {
    constexpr double FLOAT_TOP = std::numeric_limits<float>::max();
    EXPECT_TRUE(is_nodata(-9999, -9999));
    EXPECT_TRUE(is_nodata(-FLOAT_TOP, -3.4028235e+38));
    EXPECT_TRUE(is_nodata(static_cast<float>(0.1), 0.1));
    // A double that is no Float32 value is itself alone.
    EXPECT_FALSE(is_nodata(0.1, static_cast<float>(0.1)));
    EXPECT_FALSE(is_nodata(FLOAT_TOP, -3.4028235e+38));
    EXPECT_FALSE(is_nodata(std::nan(""), std::nan("")));
}

// The grid text a CSV gives, fed in pieces of `piece` bytes, or why not.
std::string grid_of(const std::string& csv, std::size_t piece, CsvShape shape = {}) {
    int ends[2] = {-1, -1};
    EXPECT_EQ(pipe(ends), 0);
    std::string text;
    {
        GridText out(ends[1]);
        const CellKeys keys({}, std::nullopt);
        CsvCells cells(shape, keys, out);
        Outcome<> fed;
        for (std::size_t at = 0; fed && at < csv.size(); at += piece) {
            fed = cells.feed(std::string_view(csv).substr(at, piece));
        }
        if (fed) {
            fed = cells.end();
        }
        EXPECT_TRUE(out.finish());
        text = fed ? "" : "refused: " + fed.error().message + "\n";
    }
    close(ends[1]);
    char bytes[4096];
    for (ssize_t got = 0; (got = read(ends[0], bytes, sizeof bytes)) > 0;) {
        text.append(bytes, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    return text;
}

TEST(CsvCells, EveryCutOfTheFileIntoPiecesGivesTheSameGrid) {
    const struct {
        std::string csv;
        CsvShape shape;
    } cases[] = {
        {"\"a\"\"b\",\"x,\r\ny\",p q\r\n1,\"\",3\r\n", {}},
        {"name,a,b\r\nr1,\"1\"\"\",2\r\nr2,3,\"4\"\r", {true, true}},
        {"a\rb,c\n1,2", {}},
        {"1,2\n3,\"open\n", {}},
        {"1,\"2\"x\n", {}},
        {"1,2\n\"3\"\r4,5\n", {}},
    };
    for (const auto& [csv, shape] : cases) {
        const std::string whole = grid_of(csv, csv.size(), shape);
        for (std::size_t piece = 1; piece < csv.size(); ++piece) {
            EXPECT_EQ(grid_of(csv, piece, shape), whole) << csv << " in pieces of " << piece;
        }
    }
    EXPECT_EQ(grid_of("a\rb,c\n1,2", 3), ",\na_b,c\n1,2");
    EXPECT_EQ(grid_of("1,2\n\"3\"\r4,5\n", 3),
              "refused: line 2, cell 1 has text after its closing quote\n,\n1,2");
}

}  // namespace
