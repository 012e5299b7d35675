#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tool.h"

namespace {

namespace fs = std::filesystem;

const std::string GRID = "a,b\n1,x";
const std::vector<std::vector<std::uint32_t>> GRID_PICTURE = {{RED, GREEN}};

class InputKeptTest : public Blackbox {
  protected:
    void SetUp() override {
        Blackbox::SetUp();
        write_file("in.csv", GRID);
    }

    // Runs `command` in bash with the tool on the PATH and the rules as $1.
    [[nodiscard]] ToolRun in_bash(const std::string& command, RunOptions options = {}) const {
        options.executable = "/bin/bash";
        return run({"-c", command, "bash", RULES}, options);
    }

    [[nodiscard]] static std::string refused(const std::string& output, const std::string& why) {
        return "Cannot save to '" + output + "': " + why + ".\n" + COULD_NOT_SAVE;
    }
};

TEST_F(InputKeptTest, AnOutputThatLeadsToTheInputIsRefusedBeforeAnythingIsWritten) {
    fs::create_symlink("in.csv", path("link.png"));
    fs::create_directory(path("sub"));
    fs::create_symlink("..", path("sub/up"));
    write_file("grid.png", GRID);  // a grid under a picture's name
    struct Case {
        std::vector<std::string> args;
        const char* output;
    };
    const Case cases[] = {
        {{"in.csv", "-o", "link.png"}, "link.png"},
        {{"in.csv", "-o", "sub/up/link.png"}, "sub/up/link.png"},  // a link on the way too
        {{"grid.png", "-o", "grid.png"}, "grid.png"},
        {{"./grid.png", "-o", "sub/../grid.png"}, "sub/../grid.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-c", RULES});
        const ToolRun run = this->run(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(ECHO, run.out));
        EXPECT_TRUE(same_bytes(refused(c.output, "it is the input file"), run.err));
    }
    EXPECT_EQ(read_file("in.csv"), GRID);
    EXPECT_EQ(read_file("grid.png"), GRID);
    EXPECT_TRUE(fs::is_symlink(path("link.png")));
    EXPECT_EQ(listing(), (std::vector<std::string>{"grid.png", "in.csv", "link.png", "sub"}));
}

TEST_F(InputKeptTest, StandardInputThatIsTheOutputIsRefused) {
    write_file("x.png", GRID);
    const ToolRun run = in_bash("tessera /dev/stdin -o x.png -c \"$1\" < x.png");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_bytes(ECHO, run.out));
    EXPECT_TRUE(same_bytes(refused("x.png", "it is the input file"), run.err));
    EXPECT_EQ(read_file("x.png"), GRID);
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.csv", "x.png"}));
}

// The rename gives the output's name a file of its own: the input keeps its bytes.
TEST_F(InputKeptTest, AHardLinkToTheInputIsReplacedAndTheInputKept) {
    fs::create_hard_link(path("in.csv"), path("out.png"));
    const ToolRun run = this->run({"in.csv", "-o", "out.png", "-c", RULES});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file("in.csv"), GRID);
    const std::optional<Picture> picture = load_picture("out.png");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->rows, GRID_PICTURE);
}

// /dev/stdout leads, through /proc, to the file standard output is, whatever
// that link's text says ("/…/f (deleted)"): the picture goes into that file.
TEST_F(InputKeptTest, ALinkToStandardOutputWritesIntoTheFileItIs) {
    fs::create_symlink("/dev/stdout", path("o.png"));
    write_file("f", "what was there");
    const int file = open(path("f").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_EQ(unlink(path("f").c_str()), 0);
    RunOptions options;
    options.standard_output = StandardOutput::given;
    options.standard_output_fd = file;
    const ToolRun run = this->run({"in.csv", "-o", "o.png", "-c", RULES}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_bytes("", run.err));
    // The echo went there first; the picture replaced it.
    std::string bytes(static_cast<std::size_t>(lseek(file, 0, SEEK_END)), '\0');
    ASSERT_EQ(pread(file, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(file);
    write_file("copy.png", bytes);
    const std::optional<Picture> picture = load_picture("copy.png");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->rows, GRID_PICTURE);
    EXPECT_EQ(listing(), (std::vector<std::string>{"copy.png", "in.csv", "o.png"}));
    EXPECT_TRUE(fs::is_symlink(path("o.png")));
}

TEST_F(InputKeptTest, ALinkToStandardOutputThatIsAPipeIsRefused) {
    fs::create_symlink("/dev/stdout", path("o.png"));
    const ToolRun run =
        in_bash("tessera in.csv -o o.png -c \"$1\" | cat >piped; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_bytes(refused("o.png", "not a regular file"), run.err));
    EXPECT_EQ(read_file("piped"), ECHO);
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.csv", "o.png", "piped"}));
}

TEST_F(InputKeptTest, ALinkToStandardOutputThatIsTheInputIsRefused) {
    fs::create_symlink("/dev/stdout", path("o.png"));
    const ToolRun run = in_bash("tessera in.csv -o o.png -c \"$1\" >>in.csv");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_bytes(refused("o.png", "it is the input file"), run.err));
    EXPECT_EQ(read_file("in.csv"), GRID + ECHO);  // the echo, as any command appends it
}

}  // namespace
