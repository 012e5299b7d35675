#include <sys/stat.h>

#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "tool.h"

namespace {

class AdversarialTest : public Blackbox {
  protected:
    // Leaves in.csv in place, so that a test may draw it again through `render_file` under another
    // output name.
    ToolRun render(const std::string& grid, const std::string& rules = RULES,
                   const std::string& output = "out.bmp") {
        write_file("in.csv", grid);
        return render_file(output, rules);
    }
    [[nodiscard]] ToolRun render_file(const std::string& output,
                                      const std::string& rules = RULES) const {
        return run({"in.csv", "-o", output, "-c", rules});
    }
};

TEST_F(AdversarialTest, AMillionEmptyCellsOnTheFirstLine) {
    // 999999 commas make 1000000 cells, and the width comes from this line alone. The row has
    // three cells, so the others up to column 999999 are filled with the default color.
    const ToolRun run = render(std::string(999999, ',') + "\n1,,1");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<DecodedPicture> picture = load_picture("out.bmp");
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->rows.size(), 1U);
    ASSERT_EQ(picture->rows[0].size(), 1000000U);
    EXPECT_EQ(picture->rows[0][0], RED);
    EXPECT_EQ(picture->rows[0][1], GREEN);
    EXPECT_EQ(picture->rows[0][2], RED);
    EXPECT_EQ(picture->rows[0][999999], GREEN);
}

TEST_F(AdversarialTest, AMillionRowsOfOneCell) {
    std::string grid = "w";
    for (int row = 0; row < 1000000; ++row) {
        // Rows 0, 3, 6 and so on are red; the last, 999999, is a multiple of 3 and so red too.
        // With no final line end there are exactly a million rows.
        grid += row % 3 == 0 ? "\n1" : "\nx";
    }
    const ToolRun run = render(grid);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<DecodedPicture> picture = load_picture("out.bmp");
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->rows.size(), 1000000U);
    EXPECT_EQ(picture->rows[0], std::vector<std::uint32_t>{RED});
    EXPECT_EQ(picture->rows[1], std::vector<std::uint32_t>{GREEN});
    EXPECT_EQ(picture->rows[999999], std::vector<std::uint32_t>{RED});
}

TEST_F(AdversarialTest, NulAndHighBytesAreOrdinaryBytes) {
    // The length, 18, is given because a string made from the bare literal would end at its first
    // NUL. Only the first cell is a key: "\xff\x81" differs from it in the last byte, and "1\0" is
    // not "1", which would have been blue.
    const ToolRun run = render(std::string("a,b,c,d\n\xff\x80,\0,1\0,\xff\x81", 18),
                               "=00FF00 \xff\x80=FF0000 1=0000FF");
    ASSERT_EQ(run.status, 0) << run.err;
    // The echo gives colors in decimal: 00FF00 is 65280, FF0000 is 16711680. The default rule's
    // key is shown as empty.
    EXPECT_TRUE(same_bytes(" 65280\n\xff\x80 16711680\n1 255\n", run.out));
    const std::optional<DecodedPicture> picture = load_picture("out.bmp");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->rows, (std::vector<std::vector<std::uint32_t>>{{RED, GREEN, GREEN, GREEN}}));
}

TEST_F(AdversarialTest, ATenMegabyteCell) {
    // The CR before the LF belongs to the line end: were it kept in the cell, "1\r" would match no
    // rule and the first row would end in green.
    const ToolRun run = render("a,b\n" + std::string(10 << 20, 'x') + ",1\r\n1");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<DecodedPicture> picture = load_picture("out.bmp");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->rows, (std::vector<std::vector<std::uint32_t>>{{GREEN, RED}, {RED, GREEN}}));
}

TEST_F(AdversarialTest, AsManyRulesAsOneArgumentHolds) {
    // Linux takes at most 128 KiB in one argument, about 14000 such rules.
    std::string rules = "=00FF00";
    std::string expected_echo = " 65280\n";
    // Keys k0 to k11999 alternate between the colors 0 and 1, which makes about 97 KB of text,
    // under the limit for one argument.
    for (int i = 0; i < 12000; ++i) {
        std::string key(1, 'k');
        key += std::to_string(i);
        const char* const value = i % 2 == 0 ? "0" : "1";
        rules.append(";").append(key).append("=").append(value);
        expected_echo.append(key).append(" ").append(value).append("\n");
    }
    rules += ";1=FF0000";
    // Three rules from different places in the list: k11999 is odd and gives 1, k2 is even and
    // gives 0, and the rule for 1 was added last.
    const ToolRun run = render("a,b,c\nk11999,k2,1", rules);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_bytes(expected_echo + "1 16711680\n", run.out));
    const std::optional<DecodedPicture> picture = load_picture("out.bmp");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->rows, (std::vector<std::vector<std::uint32_t>>{{1, 0, RED}}));
}

TEST_F(AdversarialTest, AFifoThatNobodyWritesTo) {
    // Opening a FIFO waits for the other end, so the writer needs a thread of its own while the
    // tool opens it for reading.
    ASSERT_EQ(mkfifo(path("fifo.csv").c_str(), 0600), 0);
    // A writer that opens and closes at once: the tool reads an empty file.
    std::thread writer([this] { std::ofstream fifo(path("fifo.csv")); });
    // `this->` is needed because the new variable `run` already hides the member function in its
    // own initializer.
    const ToolRun run = this->run({"fifo.csv", "-o", "out.png", "-c", RULES});
    // Joined before the checks: destroying a thread that is still joinable would end the whole
    // test process.
    writer.join();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_bytes(ECHO, run.out));
    EXPECT_TRUE(same_bytes(
        "Cannot make a picture of 1 x 0 pixels: 'fifo.csv' has no rows after its width line.\n"
        "Could not save image.\n",
        run.err));
    // The FIFO alone remains, so the failed run left no out.png.
    EXPECT_EQ(listing(), (std::vector<std::string>{"fifo.csv"}));
}

TEST_F(AdversarialTest, StandardInputThroughAPipe) {
    RunOptions options;
    options.input = "a,b\n1,x\nx,1";
    const ToolRun run = this->run({"/dev/stdin", "-o", "out.png", "-c", RULES}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<DecodedPicture> picture = load_picture("out.png");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->rows, (std::vector<std::vector<std::uint32_t>>{{RED, GREEN}, {GREEN, RED}}));
}

TEST_F(AdversarialTest, EveryWayOfReadingGivesTheSamePicture) {
    // Several blocks of input, so that a pipe's rows are drawn on several threads,
    // with CR LF and LF, ragged rows, long cells and a final line end.
    std::mt19937 random(18);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same grid every run
    const char* const cells[] = {"1", "x", "", "11", "1\r"};
    // The width is 500 cells while rows have 0 to 699, so some fall short and are filled, and
    // others run past the width.
    std::string grid = std::string(499, ',');
    for (int row = 0; row < 3000; ++row) {
        grid += random() % 2 == 0 ? "\n" : "\r\n";
        const unsigned count = random() % 700;
        for (unsigned j = 0; j < count; ++j) {
            grid += (j == 0 ? "" : ",");
            // Cells 5, 102, 199 and so on are 3000 bytes long; made only of 1s, they start like
            // the key "1" but must not match it.
            grid += j % 97 == 5 ? std::string(3000, '1')
                                : std::string(cells[random() % std::size(cells)]);
        }
    }
    grid += "\n";
    write_file("in.csv", grid);
    ASSERT_EQ(mkfifo(path("fifo.csv").c_str(), 0600), 0);
    // The thread borrows `grid`, which must stay unchanged until the join.
    std::thread writer([&] { std::ofstream(path("fifo.csv"), std::ios::binary) << grid; });
    const ToolRun from_fifo = this->run({"fifo.csv", "-o", "fifo.bmp", "-c", RULES});
    writer.join();
    EXPECT_EQ(from_fifo.status, 0) << from_fifo.err;
    // The picture drawn from the regular file is the one that the others are compared with.
    EXPECT_EQ(render_file("file.bmp").status, 0);
    RunOptions through_pipe;
    through_pipe.input = grid;
    EXPECT_EQ(this->run({"/dev/stdin", "-o", "pipe.bmp", "-c", RULES}, through_pipe).status, 0);
    RunOptions in_bash;
    in_bash.executable = "/bin/bash";
    // bash hands the first argument after its command text to it as $0, so the rules reach tessera
    // without being parsed by the shell. `<(cat in.csv)` becomes a path that reads from a pipe.
    EXPECT_EQ(
        this->run({"-c", "tessera <(cat in.csv) -o substituted.bmp -c \"$0\"", RULES}, in_bash)
            .status,
        0);
    const std::string expected = read_file("file.bmp");
    // Without this, outputs that were all empty would pass as equal.
    ASSERT_FALSE(expected.empty());
    for (const char* name : {"fifo.bmp", "pipe.bmp", "substituted.bmp"}) {
        EXPECT_TRUE(read_file(name) == expected) << name;
    }
}

TEST_F(AdversarialTest, ALineLongerThanTheMemoryLeftIsDrawnAllTheSame) {
#ifdef TESSERA_SANITIZED
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any such limit allows";
#endif
    // One 40 MB cell under a 64 MB address-space limit: it used to end in
    // "Out of memory."; a cell longer than every key is kept no further.
    const std::string grid = "a,b\n" + std::string(40 << 20, '1') + ",1\n1";
    write_file("in.csv", grid);
    RunOptions options;
    options.limits.address_space = rlim_t{64} << 20;
    const ToolRun from_file = this->run({"in.csv", "-o", "file.png", "-c", RULES}, options);
    EXPECT_EQ(from_file.status, 0) << from_file.err;
    options.input = grid;
    const ToolRun from_pipe = this->run({"/dev/stdin", "-o", "pipe.png", "-c", RULES}, options);
    EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
    for (const char* name : {"file.png", "pipe.png"}) {
        const std::optional<DecodedPicture> picture = load_picture(name);
        ASSERT_TRUE(picture.has_value()) << name;
        EXPECT_EQ(picture->rows,
                  (std::vector<std::vector<std::uint32_t>>{{GREEN, RED}, {RED, GREEN}}))
            << name;
    }
}

TEST_F(AdversarialTest, AFirstLineTooWideForFreeImagesScanLineIsRefused) {
    // The smallest width whose scan line FreeImage's 32-bit arithmetic wraps; a
    // first line of 1431655765 commas used to crash the run with a write far
    // past the picture, from a 1.4 GB file.
    std::string grid(178956970, ',');  // NOLINT(bugprone-string-constructor): the point
    grid += "\n1";
    write_file("in.csv", grid);
    grid = std::string();
    // An earlier picture under the output's name, which the refused run must leave as it was.
    write_file("out.tga", "old");
    const ToolRun run = render_file("out.tga");
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_bytes(ECHO, run.out));
    EXPECT_TRUE(same_bytes(
        "Cannot make a picture of 178956971 x 1 pixels: FreeImage counts a scan line's bits in 32 "
        "bits, which hold at most 178956970 pixels.\n"
        "Could not save image.\n",
        run.err));
    EXPECT_EQ(read_file("out.tga"), "old");
}

TEST_F(AdversarialTest, APictureLargerThanTheMemoryLeftIsRefused) {
#ifdef TESSERA_SANITIZED
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any such limit allows";
#endif
    // 20 KB of grid for a 300 MB picture, under a 256 MB address-space limit.
    write_file("in.csv", std::string(9999, ',') + std::string(10000, '\n'));
    RunOptions options;
    options.limits.address_space = rlim_t{256} << 20;
    const ToolRun run = this->run({"in.csv", "-o", "out.bmp", "-c", RULES}, options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex("Cannot make a picture of 10000 x 10000 pixels: it needs 300\\.0 MB; "
                            "[0-9.]+ MB are available\\.\nCould not save image\\.\n")))
        << run.err;
    EXPECT_EQ(listing(), std::vector<std::string>{"in.csv"});
}

}  // namespace
