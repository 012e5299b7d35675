#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid/cell_grid.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows rows_of(const CellGrid& grid) {
    Rows rows;
    for (const CellRow& row : grid.rows) {
        const std::vector<std::string_view> cells = row.cells();
        rows.emplace_back(cells.begin(), cells.end());
    }
    return rows;
}

CellGrid read(const std::string& bytes, std::size_t block_size) {
    std::istringstream input(bytes);
    return read_cell_grid(input, block_size);
}

TEST(ReadCellGrid, CutsLinesAndCells) {
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t width;
        Rows rows;
    };
    const Case cases[] = {
        {"empty file", "", 1, {}},
        {"one line without a line end", "1,2,3", 3, {}},
        {"one line with a line end", "1,2,3\n", 3, {{""}}},
        {"a lone line feed", "\n", 1, {{""}}},
        {"rows, the last without a line end", "x\n1,2\n2,1", 1, {{"1", "2"}, {"2", "1"}}},
        {"rows, the last with a line end", "x\n1,2\n2,1\n", 1, {{"1", "2"}, {"2", "1"}, {""}}},
        {"CRLF, the last without a line end", "x\r\n1,2\r\n2,1", 1, {{"1", "2"}, {"2", "1"}}},
        {"CRLF, the last with a line end",
         "x\r\n1,2\r\n2,1\r\n",
         1,
         {{"1", "2"}, {"2", "1"}, {""}}},
        {"a CR not before a LF is a cell byte",
         "a\n1\r,\r2\r\r\n3\r",
         1,
         {{"1\r", "\r2\r"}, {"3\r"}}},
        {"a lone CR ends no line", "a,b\rc\n1", 2, {{"1"}}},
        {"blank lines", "a\n1\n\n\r\n2", 1, {{"1"}, {""}, {""}, {"2"}}},
        {"short and long rows", "a,b,c\n1\n1,2,3,4,5", 3, {{"1"}, {"1", "2", "3", "4", "5"}}},
        {"empty cells", "w\n1,,2\n1,2,\n,", 1, {{"1", "", "2"}, {"1", "2", ""}, {"", ""}}},
        {"no trimming", "w\n1, 2 ,\t3", 1, {{"1", " 2 ", "\t3"}}},
        {"double quotes are bytes", "w\n\"1,2\"", 1, {{"\"1", "2\""}}},
        {"a byte-order mark on the first line", "\xef\xbb\xbfw,w\n1", 2, {{"1"}}},
        {"commas only on the first line", ",,,\n", 4, {{""}}},
        {"other bytes pass through",
         std::string("w\n\0,\xff;\x80\n", 8),
         1,
         {{std::string(1, '\0'), "\xff;\x80"}, {""}}},
    };
    // Every case again with tiny blocks, so that cells, CR LF pairs and line
    // ends fall on every possible block boundary.
    const std::size_t block_sizes[] = {1, 2, 3, 5, 8, READ_BLOCK_SIZE};
    for (const Case& c : cases) {
        for (const std::size_t block_size : block_sizes) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block_size));
            const CellGrid grid = read(c.bytes, block_size);
            EXPECT_EQ(grid.width, c.width);
            EXPECT_EQ(grid.height, c.rows.size());
            EXPECT_EQ(rows_of(grid), c.rows);
        }
    }
}

TEST(ReadCellGrid, HeightIsTheNumberOfLineFeeds) {
    std::string bytes = "a,b,c\n";
    for (int row = 0; row < 1000; ++row) {
        bytes += std::string(static_cast<std::size_t>(row % 7), 'x') + ",y\r\n";
    }
    for (const std::size_t block_size : {std::size_t{4}, std::size_t{64}, std::size_t{4096}}) {
        SCOPED_TRACE(block_size);
        const CellGrid grid = read(bytes, block_size);
        EXPECT_EQ(grid.width, 3U);
        ASSERT_EQ(grid.height, 1001U);
        EXPECT_EQ(grid.rows[999].line(), "xxxxx,y");
        EXPECT_EQ(grid.rows[1000].line(), "");
    }
}

TEST(ReadCellGrid, KeepsALineLongerThanManyBlocksWhole) {
    const std::string cell(100000, 'z');
    const CellGrid grid = read("w\n" + cell + "," + cell + "\r\n", 16);
    ASSERT_EQ(grid.height, 2U);
    EXPECT_EQ(rows_of(grid)[0], (std::vector<std::string>{cell, cell}));
}

// Hands out some bytes, then fails the way a disk read error does.
class FailingBuffer : public std::streambuf {
  public:
    explicit FailingBuffer(std::string bytes) : bytes_(std::move(bytes)) {
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

  protected:
    int_type underflow() override { throw std::runtime_error("read error"); }

  private:
    std::string bytes_;
};

TEST(ReadCellGrid, StopsAtAFailedStreamAndLeavesItFailed) {
    std::istringstream failed("1,2\n3\n");
    failed.setstate(std::ios::badbit);
    const CellGrid never_read = read_cell_grid(failed);
    EXPECT_EQ(never_read.width, 1U);
    EXPECT_EQ(never_read.height, 0U);
    EXPECT_TRUE(failed.bad());

    FailingBuffer buffer("a,b\n1\n2");
    std::istream failing(&buffer);
    read_cell_grid(failing, 4);
    EXPECT_TRUE(failing.bad());

    std::ifstream directory("/");
    ASSERT_TRUE(directory.is_open());
    read_cell_grid(directory);
    EXPECT_TRUE(directory.bad());
}

TEST(SplitCsvLine, GivesCommasPlusOneCells) {
    struct Case {
        std::string line;
        std::vector<std::string> cells;
    };
    const Case cases[] = {
        {"", {""}},
        {",", {"", ""}},
        {"1,,2", {"1", "", "2"}},
        {"1,2,", {"1", "2", ""}},
        {"abc", {"abc"}},
        {",a,", {"", "a", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> cells;
        split_csv_line(c.line, [&](std::string_view cell) { cells.emplace_back(cell); });
        EXPECT_EQ(cells, c.cells);
    }
}

}  // namespace
