#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid/grid_file.h"
#include "grid/grid_stream.h"
#include "grid/line_compactor.h"
#include "piece_reader.h"
#include "reason_of.h"
#include "reference/cell_grid.h"
#include "same_pixels.h"
#include "temp_dir.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows rows_of(const CellGrid& grid) {
    Rows rows;
    for (const CellRow& row : grid.rows) {
        const std::vector<std::string_view> cells = row.cells();
        // The range form builds each string from its view, a conversion that is explicit and so
        // would not happen by assigning one vector to the other. The copies stay valid after the
        // grid and its blocks are gone.
        rows.emplace_back(cells.begin(), cells.end());
    }
    return rows;
}

// The stream and its string end with this call. The grid may outlive them because its rows view
// the blocks it owns.
CellGrid read(const std::string& bytes, std::size_t block_size) {
    std::istringstream input(bytes);
    return read_cell_grid(input, block_size);
}

// One input and what every reader must make of it. `rows` leaves out the first line, which only
// sets `width`, so its size is also the expected height. `bytes` is a std::string because one case
// contains a NUL.
struct GridCase {
    const char* name;
    std::string bytes;
    std::uint32_t width;
    Rows rows;
};

// Files and the grids they hold, for both ways of reading.
const std::vector<GridCase>& grid_cases() {
    // Rows are listed as they stand in the file, neither padded nor cut to the width. In
    // "x\n1,2\n2,1\n" the first line gives width 1, and the final line feed opens a last row of
    // one empty cell. A line end takes at most one carriage return: "\r2\r\r\n" leaves the cell
    // "\r2\r", while a final "3\r" without a line feed keeps its own.
    static const std::vector<GridCase> cases = {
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
    return cases;
}

TEST(ReadCellGrid, CutsLinesAndCells) {
    // Every case again with tiny blocks, so that cells, CR LF pairs and line
    // ends fall on every possible block boundary.
    const std::size_t block_sizes[] = {1, 2, 3, 5, 8, READ_BLOCK_SIZE};
    for (const GridCase& c : grid_cases()) {
        for (const std::size_t block_size : block_sizes) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block_size));
            const CellGrid grid = read(c.bytes, block_size);
            EXPECT_EQ(grid.width, c.width);
            // The first line is not a row, so an empty file and a single line without a line end
            // both have height 0.
            EXPECT_EQ(grid.height, c.rows.size());
            EXPECT_EQ(rows_of(grid), c.rows);
        }
    }
}

TEST(ReadCellGrid, HeightIsTheNumberOfLineFeeds) {
    std::string bytes = "a,b,c\n";
    for (int row = 0; row < 1000; ++row) {
        // The cells grow from no bytes to six and start again, so line starts drift against the
        // block boundaries instead of falling at the same offset each time.
        bytes += std::string(static_cast<std::size_t>(row % 7), 'x') + ",y\r\n";
    }
    for (const std::size_t block_size : {std::size_t{4}, std::size_t{64}, std::size_t{4096}}) {
        SCOPED_TRACE(block_size);
        const CellGrid grid = read(bytes, block_size);
        EXPECT_EQ(grid.width, 3U);
        // One line feed ends the width line and a thousand end the rows. That makes a thousand
        // filled rows and an empty one after the last line feed.
        ASSERT_EQ(grid.height, 1001U);
        // 999 % 7 is 5, hence five x's; the carriage return is gone with the line end.
        EXPECT_EQ(grid.rows[999].line(), "xxxxx,y");
        EXPECT_EQ(grid.rows[1000].line(), "");
    }
}

TEST(ReadCellGrid, KeepsALineLongerThanManyBlocksWhole) {
    const std::string cell(100000, 'z');
    // The first block of 16 bytes holds "w\n" and 14 bytes of the long line. Those 14 are carried
    // over, and the capacity doubles until a 64th of it is no less than 14, which is at 1024.
    // Growth like this goes on while the line has no end.
    const CellGrid grid = read("w\n" + cell + "," + cell + "\r\n", 16);
    ASSERT_EQ(grid.height, 2U);
    EXPECT_EQ(rows_of(grid)[0], (std::vector<std::string>{cell, cell}));
}

// Hands out some bytes, then fails the way a disk read error does.
class FailingBuffer : public std::streambuf {
  public:
    explicit FailingBuffer(std::string bytes) : bytes_(std::move(bytes)) {
        // The whole string becomes the read area, so underflow is reached only after its last byte
        // has been handed out. The pointers go into the member, not into the parameter it was
        // moved from.
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

  protected:
    // The stream catches this exception and sets badbit; it does not rethrow, since no exception
    // mask is set on it.
    int_type underflow() override { throw std::runtime_error("read error"); }

  private:
    std::string bytes_;
};

TEST(ReadCellGrid, StopsAtAFailedStreamAndLeavesItFailed) {
    std::istringstream failed("1,2\n3\n");
    failed.setstate(std::ios::badbit);
    // Nothing can be read from a stream that is already bad, so the reader takes an empty first
    // line: width 1 and no rows.
    const CellGrid never_read = read_cell_grid(failed);
    EXPECT_EQ(never_read.width, 1U);
    EXPECT_EQ(never_read.height, 0U);
    EXPECT_TRUE(failed.bad());

    FailingBuffer buffer("a,b\n1\n2");
    std::istream failing(&buffer);
    read_cell_grid(failing, 4);
    EXPECT_TRUE(failing.bad());

    // Opening a directory for reading succeeds on Linux; it is the read that fails. This gives a
    // real system error beside the simulated one.
    std::ifstream directory("/");
    ASSERT_TRUE(directory.is_open());
    read_cell_grid(directory);
    EXPECT_TRUE(directory.bad());
}

// A file of the test's own, removed when the test ends.
class TempFile {
  public:
    explicit TempFile(const std::string& bytes) {
        // mkstemp writes the chosen letters into `name` itself, so the path is taken only after
        // the call.
        std::string name = temp_template("tessera-grid");
        fd_ = mkstemp(name.data());
        path_ = name;
        rewrite(bytes);
    }
    ~TempFile() {
        close(fd_);
        unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Replaces the content of the same file in place, so a descriptor already open on it sees the
    // new bytes. pwrite leaves the file position alone. The function returns void because the
    // ASSERT macros return from it on failure.
    void rewrite(const std::string& bytes) const {
        ASSERT_EQ(ftruncate(fd_, 0), 0);
        ASSERT_EQ(pwrite(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// The outcome of read_twice. When counting a part fails, the function returns at once and `read`
// keeps its initial success, so a test has to look at `counted` first.
struct TwoPassGrid {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Rows rows;
    Expected<void> counted;
    Expected<void> read;
};

// Counts the parts last to first and reads them first to last, as threads may
// take them in any order; `between` runs between the two passes. Every row
// must be handed over once, and none outside the grid.
TwoPassGrid read_twice(int fd, std::uint64_t size, unsigned parts, std::size_t buffer_size,
                       const std::function<void()>& between = {},
                       std::size_t kept = std::numeric_limits<std::size_t>::max()) {
    GridFile file(fd, size, parts, kept, buffer_size);
    TwoPassGrid grid;
    // The loops ask the file for its number of parts instead of using the argument, which is 0 for
    // the empty file in one test. The decrement inside the condition lets an unsigned counter run
    // down to 0 without wrapping: three parts give 2, 1, 0.
    for (unsigned part = file.parts(); part-- > 0;) {
        grid.counted = file.count_part(part);
        if (!grid.counted.has_value()) {
            return grid;
        }
    }
    // The width and height are taken only after this call, which follows the count of the last
    // part. Its result is left in `counted` for the test to check.
    grid.counted = file.finish_count();
    grid.width = static_cast<std::uint32_t>(file.width());
    grid.height = static_cast<std::uint32_t>(file.height());
    if (between) {
        // The counts are fixed by now and no row has been read, which is the moment at which tests
        // change the file or swap the descriptor.
        between();
    }
    grid.rows.resize(grid.height);
    std::vector<int> visits(grid.height);
    // The loop relies on `read` starting out as a success, and it stops at the first part that
    // fails.
    for (unsigned part = 0; part < file.parts() && grid.read.has_value(); ++part) {
        grid.read = file.read_rows(part, [&](std::uint32_t row, const CellRow& cells) {
            // A failed ASSERT leaves only this lambda, but that is enough to keep the two indexed
            // writes below inside their vectors.
            ASSERT_LT(row, grid.height);
            ++visits[row];
            const std::vector<std::string_view> texts = cells.cells();
            grid.rows[row].assign(texts.begin(), texts.end());
        });
    }
    // After a failed read some rows may not have been visited, so the tally means something only
    // on success.
    if (grid.read.has_value()) {
        EXPECT_EQ(visits, std::vector<int>(grid.height, 1));
    }
    return grid;
}

TEST(GridFile, ReadsEveryGridAsReadingOnceDoes) {
    // Parts and buffers of a few bytes put part and buffer boundaries inside
    // cells, between CR and LF and right after line ends.
    for (const GridCase& c : grid_cases()) {
        const TempFile file(c.bytes);
        // The last number gives one part for each byte, and asks for zero parts when the file is
        // empty.
        for (const unsigned parts : {1U, 2U, 3U, 7U, static_cast<unsigned>(c.bytes.size())}) {
            for (const std::size_t buffer : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                                             std::size_t{5}, GridFile::BUFFER_SIZE}) {
                // A line longer than the buffer has its cells cut to the bytes kept.
                for (const std::size_t kept : {std::size_t{1}, std::size_t{2}, std::size_t{5},
                                               std::numeric_limits<std::size_t>::max()}) {
                    SCOPED_TRACE(testing::Message()
                                 << c.name << ", " << parts << " parts, " << buffer
                                 << "-byte buffer, " << kept << " bytes kept");
                    const TwoPassGrid grid =
                        read_twice(file.fd(), c.bytes.size(), parts, buffer, {}, kept);
                    ASSERT_TRUE(grid.counted.has_value());
                    ASSERT_TRUE(grid.read.has_value());
                    EXPECT_EQ(grid.width, c.width);
                    ASSERT_EQ(grid.height, c.rows.size());
                    // A cell cut to the bytes kept no longer equals the one in the table, so the
                    // rows are compared by the pixels they give. An empty list means that no row
                    // differs.
                    EXPECT_EQ(rows_of_other_pixels(grid.rows, c.rows, c.width, kept - 1),
                              std::vector<std::size_t>{});
                    if (buffer == GridFile::BUFFER_SIZE) {
                        EXPECT_EQ(grid.rows, c.rows);  // no line is cut that fits
                    }
                }
            }
        }
    }
}

TEST(GridFile, ManyLinesOverManyPartsAndLongLines) {
    // 5000 commas make 5001 cells, the width expected below.
    std::string bytes = std::string(5000, ',') + "\n";
    Rows expected;
    for (int row = 0; row < 1000; ++row) {
        const std::string cell(static_cast<std::size_t>(row % 7), 'x');
        bytes += cell + ",y\r\n";
        expected.push_back({cell, "y"});
    }
    const std::string long_cell(100000, 'z');
    // There is no final line feed, so the long line is the last row and no empty one follows. The
    // file has 211,999 bytes; a thousand parts average 212 bytes, far less than this line's
    // 200,001, so many parts lie wholly inside it.
    bytes += long_cell + "," + long_cell;
    expected.push_back({long_cell, long_cell});
    const TempFile file(bytes);
    for (const unsigned parts : {1U, 2U, 5U, 16U, 1000U}) {
        for (const std::size_t buffer : {std::size_t{16}, std::size_t{4096}}) {
            SCOPED_TRACE(std::to_string(parts) + " parts, " + std::to_string(buffer));
            const TwoPassGrid grid = read_twice(file.fd(), bytes.size(), parts, buffer);
            ASSERT_TRUE(grid.read.has_value());
            EXPECT_EQ(grid.width, 5001U);
            EXPECT_EQ(grid.rows, expected);
        }
    }
}

TEST(GridFile, ReadsWhatTheFileHoldsBeyondTheSizeItClaimed) {
    // Files under /proc claim no size at all.
    const TempFile file("a,b\n1\n2,2\n");
    // The file has ten bytes. The claims stop before everything, right after the width line, and
    // just before the final line feed, which must still open the empty last row.
    for (const std::uint64_t claimed : {0, 4, 9}) {
        SCOPED_TRACE(claimed);
        const TwoPassGrid grid = read_twice(file.fd(), claimed, 3, 2);
        ASSERT_TRUE(grid.read.has_value());
        EXPECT_EQ(grid.width, 2U);
        EXPECT_EQ(grid.rows, (Rows{{"1"}, {"2", "2"}, {""}}));
    }
}

TEST(GridFile, AFileThatChangesBetweenThePassesIsReportedChanged) {
    const std::string before = "a,b\n1,2\n3,4\n5,6";
    struct Case {
        const char* name;
        std::string after;
    };
    // The last two cases keep the 15 bytes of `before` and change only the number of line feeds,
    // from three to four or to two, so comparing sizes would not reveal them.
    const Case cases[] = {
        {"a byte more", before + "7"},
        {"a row more", before + "\n7"},
        {"a byte less", before.substr(0, before.size() - 1)},
        {"emptied", ""},
        {"a line feed more, the same size", "a,b\n1,2\n3\n4\n5,6"},
        {"a line feed less, the same size", "a,b\n1,2,3,4\n5,6"},
    };
    for (const Case& c : cases) {
        for (const unsigned parts : {1U, 2U, 3U, 8U}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(parts) + " parts");
            const TempFile file(before);
            const TwoPassGrid grid =
                read_twice(file.fd(), before.size(), parts, 4, [&] { file.rewrite(c.after); });
            ASSERT_TRUE(grid.counted.has_value());
            // The height comes from the first pass, so it is 3 whatever the file became
            // afterwards.
            EXPECT_EQ(grid.height, 3U);
            EXPECT_EQ(reason_of(grid.read), "it changed while it was being read");
        }
    }

    // Only the counts are compared: other bytes in the same places are read as they now stand.
    const TempFile file(before);
    // The same length, with its line feeds at the same offsets as before; only the cells of the
    // first row differ.
    const TwoPassGrid grid =
        read_twice(file.fd(), before.size(), 2, 4, [&] { file.rewrite("a,b\n9,9\n3,4\n5,6"); });
    ASSERT_TRUE(grid.read.has_value());
    EXPECT_EQ(grid.rows, (Rows{{"9", "9"}, {"3", "4"}, {"5", "6"}}));
}

TEST(GridFile, AReadErrorInEitherPassGivesTheSystemsReason) {
    const TempFile file("a\n1\n2\n");
    // A descriptor opened for writing only makes every read fail with EBADF, without needing a
    // broken disk.
    const int write_only = open(file.path().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(write_only, 0);
    const TwoPassGrid first = read_twice(write_only, 6, 2, 4);
    EXPECT_EQ(reason_of(first.counted), std::strerror(EBADF));

    // The same descriptor number, unreadable from the second pass on.
    const int fd = dup(file.fd());
    // dup2 points the number that the GridFile already uses at the write-only file. Because `fd`
    // is a duplicate, the descriptor of the TempFile itself stays open for its destructor to
    // close.
    const TwoPassGrid second = read_twice(fd, 6, 2, 4, [&] { dup2(write_only, fd); });
    ASSERT_TRUE(second.counted.has_value());
    EXPECT_EQ(reason_of(second.read), std::strerror(EBADF));
    close(fd);
    close(write_only);
}

struct StreamedGrid {
    std::uint64_t width = 0;
    Rows rows;
    std::string error;  // the reason of a failed read
};

// Reads `bytes` as a pipe would give them, `piece` bytes or fewer at a time.
StreamedGrid stream(const std::string& bytes, std::size_t block_size, std::size_t kept,
                    std::size_t piece) {
    // The stream takes its bytes from a callable, so the size of each read can be chosen here
    // apart from the block size.
    GridStream grid(piece_reader(bytes, piece), kept, block_size);
    StreamedGrid result;
    EXPECT_TRUE(grid.read_width());
    result.width = grid.width();
    GridStream::Block block;
    Expected<bool> read = true;
    // Three outcomes: true means a block to go through, false the end of the data, and an error
    // ends the loop too. `read` outlives the loop so that its reason can be stored.
    while ((read = grid.next(block)) && *read) {
        // Each block must start at the row after the last one received, so a skipped, repeated or
        // reordered row shows at once.
        EXPECT_EQ(block.first_row, result.rows.size());
        block.for_each_row([&](std::uint64_t row, const CellRow& cells) {
            EXPECT_EQ(row, result.rows.size());
            const std::vector<std::string_view> texts = cells.cells();
            result.rows.emplace_back(texts.begin(), texts.end());
        });
    }
    EXPECT_EQ(grid.rows(), result.rows.size());
    result.error = reason_of(read);
    return result;
}

TEST(GridStream, GivesThePixelsOfReadingWhole) {
    // Blocks of a few bytes make every line longer than a block, so its cells
    // are cut to the bytes kept; pieces of a few bytes split lines between reads.
    std::vector<GridCase> cases = grid_cases();
    cases.push_back({"long cells, CRs inside and at the ends",
                     "a,b,c\nlong\r,longer\r,x\r\r\nlong\r\r,\r\n12345\r",
                     3,
                     {{"long\r", "longer\r", "x\r"}, {"long\r\r", ""}, {"12345\r"}}});
    for (const GridCase& c : cases) {
        // The case itself, as reading the whole grid gives it.
        ASSERT_EQ(rows_of(read(c.bytes, READ_BLOCK_SIZE)), c.rows) << c.name;
        for (const std::size_t block_size :
             {std::size_t{1}, std::size_t{2}, std::size_t{5}, GridStream::BLOCK_SIZE}) {
            for (const std::size_t kept :
                 {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{1000}}) {
                for (const std::size_t piece :
                     {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
                    SCOPED_TRACE(testing::Message()
                                 << c.name << ", blocks of " << block_size << ", " << kept
                                 << " bytes kept, pieces of " << piece);
                    const StreamedGrid grid = stream(c.bytes, block_size, kept, piece);
                    EXPECT_EQ(grid.error, "");
                    EXPECT_EQ(grid.width, c.width);
                    EXPECT_EQ(rows_of_other_pixels(grid.rows, c.rows, c.width, kept - 1),
                              std::vector<std::size_t>{});
                }
            }
        }
    }
}

TEST(GridStream, HoldsALongLineOnlyAsFarAsItsCellsMatter) {
    // Ten million bytes in one line: cells past the width and bytes past the
    // kept ones are never held.
    const std::string commas(9999990, ',');  // NOLINT(bugprone-string-constructor): the point
    const std::string cell(10000000, 'x');   // NOLINT(bugprone-string-constructor): the point
    const std::string line = std::string(5, 'k') + commas + "\n";
    const StreamedGrid grid = stream("a,b\n" + line + cell, 4096, 3, 65536);
    ASSERT_EQ(grid.rows.size(), 2U);
    // With width 2 and three bytes kept, "kkkkk" becomes "kkk", the first comma opens an empty
    // second cell, and the millions of commas after it add nothing.
    EXPECT_EQ(grid.rows[0], (std::vector<std::string>{"kkk", ""}));
    EXPECT_EQ(grid.rows[1], (std::vector<std::string>{"xxx"}));
    LineCompactor compactor(2, 3);
    // take returns the offset of the line feed, the last byte here, though nearly all the bytes
    // before it were dropped.
    EXPECT_EQ(compactor.take(line), line.size() - 1);
    EXPECT_EQ(compactor.line(), "kkk,");
}

TEST(GridStream, AFailedReadGivesTheSystemsReason) {
    int reads = 0;
    GridStream grid(
        [&](char* buffer, std::size_t size) {
            // The first call delivers a whole width line and the start of a row; every later call
            // fails. read_width is expected to fail all the same, so it must not settle for the
            // line it already has.
            if (reads++ == 0) {
                std::memcpy(buffer, "a\n1", std::min<std::size_t>(size, 3));
                return static_cast<ssize_t>(std::min<std::size_t>(size, 3));
            }
            // The callable reports failure as read(2) does, by returning -1 with the reason in
            // errno.
            errno = EIO;
            return ssize_t{-1};
        },
        2, 16);
    const Expected<void> width = grid.read_width();
    ASSERT_FALSE(width);
    EXPECT_EQ(width.error().kind, Failure::Kind::input);
    EXPECT_EQ(width.error().reason, std::strerror(EIO));
    GridStream::Block block;
    // Asking for a block after the failure gives the same reason again, not an ordinary end of the
    // data.
    EXPECT_EQ(reason_of(grid.next(block)), std::strerror(EIO));
}

// What a terminal is told of a grid's shape needs two facts of its bytes,
// which both readers give alike, wherever parts, buffers and reads end.
TEST(GridReaders, TellAWidthLineEndingInACommaAndAFinalLineFeed) {
    struct Case {
        const char* bytes;
        bool width_line_ends_in_comma;
        bool ends_in_line_feed;
    };
    // A carriage return that belongs to the line end does not hide the comma before it, so
    // "a,b,\r\n" counts as ending in one. "a,\n1\n\r" has a last line holding just a carriage
    // return, so its final byte is not a line feed.
    const Case cases[] = {
        {"a,b,\n1,2,", true, false},   {"a,b,\r\n1,2,\r\n", true, true},
        {",\n\n", true, true},         {"a,b\n1,2\n", false, true},
        {"a,b,\r\r\n1", false, false},  // the line ends in a carriage return, a cell's byte
        {"a,b\r\n1,\r", false, false}, {"\n1", false, false},
        {"a,\n1\n\r", true, false},
    };
    for (const Case& c : cases) {
        const std::string bytes = c.bytes;
        const TempFile file(bytes);
        for (const unsigned parts : {1U, 2U, 3U, static_cast<unsigned>(bytes.size())}) {
            for (const std::size_t buffer : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
                SCOPED_TRACE(testing::Message() << testing::PrintToString(bytes) << ", " << parts
                                                << " parts, " << buffer << "-byte buffer");
                GridFile grid(file.fd(), bytes.size(), parts, 5, buffer);
                for (unsigned part = 0; part < grid.parts(); ++part) {
                    ASSERT_TRUE(grid.count_part(part));
                }
                // Both facts are asked for only once all parts are counted, and no row has to be
                // read for them.
                ASSERT_TRUE(grid.finish_count());
                EXPECT_EQ(grid.width_line_ends_in_comma(), c.width_line_ends_in_comma);
                EXPECT_EQ(grid.ends_in_line_feed(), c.ends_in_line_feed);
            }
        }
        for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
            SCOPED_TRACE(testing::Message()
                         << testing::PrintToString(bytes) << ", pieces of " << piece);
            GridStream grid(piece_reader(bytes, piece), 5, 2);
            ASSERT_TRUE(grid.read_width());
            EXPECT_EQ(grid.width_line_ends_in_comma(), c.width_line_ends_in_comma);
            GridStream::Block block;
            Expected<bool> read = true;
            // The empty body is deliberate: the blocks are of no interest, but whether the data
            // ends in a line feed is known only once the stream has reached its end.
            while ((read = grid.next(block)) && *read) {
            }
            ASSERT_TRUE(read);
            EXPECT_EQ(grid.ends_in_line_feed(), c.ends_in_line_feed);
        }
    }
}

// A grid one cell wide whose lines are too long to hold keeps, in each cut
// cell, a blank or semicolon that was cut away, and nothing else changes.
TEST(LineCompactor, ACutCellOfAOneWideGridKeepsABlankItHeld) {
    struct Case {
        const char* line;
        std::size_t width;
        const char* kept;
    };
    // Three bytes are kept of a cut cell. "1000000 2000000 3" would keep "100", but its blank was
    // cut away, so the last kept byte gives way to it: "10 ". In "1 000000" the blank is already
    // among the first three, and a cell without any stays "100". At width 2 the rule does not
    // apply, hence "100,3 3".
    const Case cases[] = {
        {"1000000 2000000 3\n", 1, "10 "}, {"1000000;2000000\n", 1, "10;"},
        {"1 000000\n", 1, "1 0"},          {"1000000\t2,x y\n", 1, "10\t,x"},
        {"10000002000000\n", 1, "100"},    {"1000000 2000000,3 3\n", 2, "100,3 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LineCompactor compactor(c.width, 3);
        const std::string line = c.line;
        // In two pieces, the blank in the second.
        EXPECT_EQ(compactor.take(line.substr(0, 5)), std::string_view::npos);
        // The first piece has no line feed and so gives npos. The offset counts from the start of
        // the second piece: the first line has 18 bytes with the line feed at 17, which is 12
        // after the five bytes already taken.
        EXPECT_EQ(compactor.take(line.substr(5)), line.size() - 6);
        // Both pieces were temporaries that are gone by now, so the compactor must hold its own
        // copy of what it keeps.
        EXPECT_EQ(compactor.line(), c.kept);
    }
}

TEST(SplitCsvLine, GivesCommasPlusOneCells) {
    struct Case {
        std::string line;
        std::vector<std::string> cells;
    };
    // The number of cells depends on the commas alone: none still gives one cell, even for an
    // empty line, and a comma at either end has an empty cell beside it.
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
        // The callback runs once for each cell from left to right, so the collected vector checks
        // order as well as content.
        split_csv_line(c.line, [&](std::string_view cell) { cells.emplace_back(cell); });
        EXPECT_EQ(cells, c.cells);
    }
}

}  // namespace
