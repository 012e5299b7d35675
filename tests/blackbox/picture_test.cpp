#include <algorithm>
#include <filesystem>
#include <regex>

#include "tool.h"

namespace {

using Rows = std::vector<std::vector<std::uint32_t>>;

// Colours here are 0xRRGGBB, the form in which the expected pixels are compared with the decoded
// ones.
constexpr std::uint32_t BLUE = 0x0000FF;
constexpr std::uint32_t BLACK = 0x000000;

// The rules of the example in the manual: ones red, twos black, the rest green.
const std::string EXAMPLE_RULES = "<default>=00FF00;1=FF0000;2=000000";
// The echo gives each key and its colour in decimal: 00FF00 is 65280 and FF0000 is 16711680. The
// default rule is shown with an empty key, so its line begins with the space.
const std::string EXAMPLE_ECHO = " 65280\n1 16711680\n2 0\n";

class PictureTest : public Blackbox {
  protected:
    // Renders `grid` with `rules` to `output` and expects a clean run.
    void render(const std::string& grid, const std::string& rules, const std::string& output) {
        write_file("in.csv", grid);
        // The local variable hides the member function of the same name even within its own
        // initializer, so the call needs this->.
        const ToolRun run = this->run({"in.csv", "-o", output, "-c", rules});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(same_bytes("", run.err));
    }

    // A failed ASSERT leaves this helper alone, not the calling test; it keeps the lines below
    // from reading a picture that did not load.
    void expect_picture(const std::string& name, const Rows& rows) {
        const std::optional<DecodedPicture> picture = load_picture(name);
        ASSERT_TRUE(picture.has_value()) << name;
        EXPECT_EQ(picture->bits_per_pixel, 24U);
        EXPECT_EQ(picture->rows, rows);
    }
};

TEST_F(PictureTest, DrawsTheExamplesExactly) {
    struct Case {
        const char* name;
        std::string grid;
        std::string rules;
        Rows picture;
    };
    // The first line of a grid sets the width and is not drawn. With three columns, "1,2" gives
    // red, black and the default green, while "2,1,2,1" loses its fourth cell. Keys match exactly,
    // so " 1", "01" and "A" miss the rules for 1 and a. Colours wrap to 32 bits and the low 24 are
    // drawn: -1 is FFFFFFFF and gives FFFFFF, -FF0000 is FF010000 and gives 010000, and 1FF0000
    // gives FF0000.
    const Case cases[] = {
        {"3 x 2: short row keeps the fill, long row is cut",
         "h,h,h\n1,2\n2,1,2,1",
         EXAMPLE_RULES,
         {{RED, BLACK, GREEN}, {BLACK, RED, BLACK}}},
        {"3 x 3: a final line end adds a default row",
         "h,h,h\n1,2\n2,1,2,1\n",
         EXAMPLE_RULES,
         {{RED, BLACK, GREEN}, {BLACK, RED, BLACK}, {GREEN, GREEN, GREEN}}},
        {"CRLF gives the same picture",
         "h,h,h\r\n1,2\r\n2,1,2,1\r\n",
         EXAMPLE_RULES,
         {{RED, BLACK, GREEN}, {BLACK, RED, BLACK}, {GREEN, GREEN, GREEN}}},
        {"a default-only table",
         "a,b\n1,2\nx,\n",
         "<default>=0000FF",
         {{BLUE, BLUE}, {BLUE, BLUE}, {BLUE, BLUE}}},
        {"empty cells take the default",
         "a,b,c,d\n1,,2,\n,1,,2",
         EXAMPLE_RULES,
         {{RED, GREEN, BLACK, GREEN}, {GREEN, RED, GREEN, BLACK}}},
        {"near-miss keys take the default",
         "a,b,c,d,e,f\n1, 1,1 ,01,A,a\n<default>,,,,,",
         EXAMPLE_RULES + ";a=0000FF",
         {{RED, GREEN, GREEN, GREEN, GREEN, BLUE}, {GREEN, GREEN, GREEN, GREEN, GREEN, GREEN}}},
        {"bits 24-31 are not drawn, signs wrap",
         "a,b,c\n1,2,3",
         "=FF00FF00;1=-1;2=-FF0000;3=1FF0000",
         {{0xFFFFFF, 0x010000, RED}}},
        {"an asymmetric picture shows flips and swapped channels",
         "w,w,w,w\nr,b,b,b\nr\nr,r,g,b",
         "=FFFFFF;r=FF0000;g=00FF00;b=0000FF",
         {{RED, BLUE, BLUE, BLUE}, {RED, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}, {RED, RED, GREEN, BLUE}}},
        {"keys with high bytes and other punctuation",
         "w,w,w\n\xc3\xa9t\xc3\xa9,\"q\",x;y",
         "=0;\xc3\xa9t\xc3\xa9=FF0000;\"q\"=FF;x=FF00",
         {{RED, BLUE, BLACK}}},
    };
    // The cases share one output name, so from the second case on a run must also replace the
    // picture of the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        render(c.grid, c.rules, "out.png");
        expect_picture("out.png", c.picture);
    }
}

TEST_F(PictureTest, EchoesTheRulesBeforeDrawing) {
    write_file("in.csv", "h,h,h\n1,2\n2,1,2,1");
    const ToolRun run = this->run({"in.csv", "-o", "out.png", "-c", EXAMPLE_RULES});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(same_bytes(EXAMPLE_ECHO, run.out));
    // A successful run leaves the picture and no working file beside it.
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.csv", "out.png"}));
}

TEST_F(PictureTest, WritesEveryLosslessFormatExactly) {
    const std::string grid = "a,b,c\n1,2\n2,1,2,1\n";
    // Three pixels take 9 bytes at 24 bits, which is no multiple of 4, so the BMP rows need
    // padding and a mistake in the row length would shift the pixels.
    const Rows picture = {{RED, BLACK, GREEN}, {BLACK, RED, BLACK}, {GREEN, GREEN, GREEN}};
    // The mixed-case names check that the format is chosen from the extension whatever its case.
    for (const char* name : {"out.png", "out.bmp", "out.tga", "out.tif", "out.tiff", "out.ppm",
                             "OUT.PNG", "Out.Bmp", "out.TIF"}) {
        SCOPED_TRACE(name);
        render(grid, EXAMPLE_RULES, name);
        expect_picture(name, picture);
    }
}

// JPEG is lossy, so the size is compared and not the pixels. After the width line come "1", "2",
// an empty line and the empty row that the final line end adds: four rows of four cells.
TEST_F(PictureTest, WritesAJpegOfTheRightSize) {
    render("a,b,c,d\n1\n2\n\n", EXAMPLE_RULES, "out.jpg");
    const std::optional<DecodedPicture> picture = load_picture("out.jpg");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->rows.size(), 4U);
    EXPECT_EQ(picture->rows[0].size(), 4U);
}

TEST_F(PictureTest, AFailedSaveLeavesTheOutputAsItWas) {
    write_file("in.csv", "a,b\n1,2\n");
    // No format, a format that cannot be written, and formats that cannot hold
    // 24 bits (the library would leave these truncated if it wrote them itself).
    for (const char* name : {"out", "out.xyz", "out.", "out.pcx", "out.gif", "out.hdr", "out.exr",
                             "out.pfm", "out.wbmp"}) {
        SCOPED_TRACE(name);
        // Why is told in one line before it (the words are the refusal tests' business).
        const std::string why = "Cannot save to '" + std::string(name) + "': ";
        ToolRun run = this->run({"in.csv", "-o", name, "-c", EXAMPLE_RULES});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(EXAMPLE_ECHO, run.out));
        EXPECT_EQ(run.err.rfind(why, 0), 0U) << run.err;
        // Two line ends mean exactly two messages, the reason and the general failure line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2);
        EXPECT_TRUE(run.err.ends_with(".\n" + COULD_NOT_SAVE)) << run.err;
        EXPECT_EQ(listing(), (std::vector<std::string>{"in.csv"}));

        write_file(name, "old bytes");
        run = this->run({"in.csv", "-o", name, "-c", EXAMPLE_RULES});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind(why, 0), 0U) << run.err;
        EXPECT_TRUE(run.err.ends_with(COULD_NOT_SAVE));
        EXPECT_EQ(read_file(name), "old bytes");
        // The next name expects in.csv alone in the listing, so the file planted here has to go.
        std::filesystem::remove(path(name));
    }
}

TEST_F(PictureTest, ASaveCutShortKeepsTheOldPicture) {
    std::string grid = std::string(199, ',');
    for (int row = 0; row < 200; ++row) {
        grid += "\n1,2";
    }
    write_file("in.csv", grid);
    write_file("out.bmp", "the old picture");
    RunOptions options;
    options.limits.file_size = 4096;
    const ToolRun run = this->run({"in.csv", "-o", "out.bmp", "-c", EXAMPLE_RULES}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_bytes(
        "Cannot save to 'out.bmp': cannot write: File too large.\n" + COULD_NOT_SAVE, run.err));
    EXPECT_EQ(read_file("out.bmp"), "the old picture");
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.csv", "out.bmp"}));
}

// The tool does not create missing directories. The failure shows up where it tries to create a
// file next to the output, which is why the message speaks of that file.
TEST_F(PictureTest, AMissingDirectoryIsReported) {
    write_file("in.csv", "a\n1\n");
    const ToolRun run = this->run({"in.csv", "-o", "no/such/dir/out.png", "-c", EXAMPLE_RULES});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        same_bytes("Cannot save to 'no/such/dir/out.png': cannot create a file beside it: "
                   "No such file or directory.\n" +
                       COULD_NOT_SAVE,
                   run.err));
}

TEST_F(PictureTest, AnInputThatCannotBeReadIsReported) {
    // On Linux a directory can be opened for reading and fails at the first read, so this case
    // covers a later step than the missing file does.
    std::filesystem::create_directory(path("folder.csv"));
    write_file("out.png", "old");
    struct Case {
        const char* input;
        const char* reason;
    };
    for (const Case c :
         {Case{"missing.csv", "No such file or directory"}, Case{"folder.csv", "Is a directory"}}) {
        SCOPED_TRACE(c.input);
        const ToolRun run = this->run({c.input, "-o", "out.png", "-c", EXAMPLE_RULES});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(EXAMPLE_ECHO, run.out));
        EXPECT_TRUE(same_bytes(
            std::string("Cannot read input file '") + c.input + "': " + c.reason + ".\n", run.err));
        EXPECT_EQ(read_file("out.png"), "old");
    }
}

TEST_F(PictureTest, AnUnreadableInputIsReported) {
    write_file("locked.csv", "a\n1\n");
    // The mode is cleared after the content is written. The directory is then opened for writing
    // too, since an output that cannot be created there would be refused before the input is read.
    std::filesystem::permissions(path("locked.csv"), std::filesystem::perms::none);
    // Root reads any file, so the tool runs as an ordinary user, who must reach the directory.
    std::filesystem::permissions(path(""), std::filesystem::perms::all);
    RunOptions options;
    options.as_unprivileged_user = true;
    const ToolRun run = this->run({"locked.csv", "-o", "out.png", "-c", EXAMPLE_RULES}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_bytes("Cannot read input file 'locked.csv': Permission denied.\n", run.err));
}

TEST_F(PictureTest, AGridWithoutRowsMakesNoPicture) {
    struct Case {
        const char* grid;
        const char* width;
    };
    // An empty file still counts as one empty cell, hence width 1. A lone carriage return at the
    // end neither widens the last cell's row nor starts a new one, so the height stays 0.
    for (const Case c : {Case{"", "1"}, Case{"1,2,3", "3"}, Case{"1,2,3\r", "3"}}) {
        SCOPED_TRACE(c.grid);
        write_file("in.csv", c.grid);
        const ToolRun run = this->run({"in.csv", "-o", "out.png", "-c", EXAMPLE_RULES});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(EXAMPLE_ECHO, run.out));
        EXPECT_TRUE(same_bytes(std::string("Cannot make a picture of ") + c.width +
                                   " x 0 pixels: 'in.csv' has no rows after its width line.\n" +
                                   COULD_NOT_SAVE,
                               run.err));
        EXPECT_EQ(listing(), (std::vector<std::string>{"in.csv"}));
    }
}

TEST_F(PictureTest, AHugePictureIsRefusedQuickly) {
    // Under 1 MB of input for a picture of 120 GB.
    write_file("in.csv", std::string(200000, ',') + std::string(200000, '\n'));
    // The old output shows that the refusal comes before anything is replaced.
    write_file("out.png", "old");
    const ToolRun run = this->run({"in.csv", "-o", "out.png", "-c", EXAMPLE_RULES});
    EXPECT_EQ(run.status, 1);
    // 200000 commas make 200001 columns. The first line end closes the width line and the last one
    // adds a row, which gives 200000 rows; at 3 bytes a pixel that is 120000600000 bytes, or 120.0
    // GB. The memory available differs between machines, so a pattern matches that number.
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex("Cannot make a picture of 200001 x 200000 pixels: it needs 120\\.0 GB; "
                            "[0-9.]+ [KMGT]?B are available\\.\nCould not save image\\.\n")))
        << run.err;
    EXPECT_EQ(read_file("out.png"), "old");
}

}  // namespace
