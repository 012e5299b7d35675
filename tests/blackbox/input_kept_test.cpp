#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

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
    const std::optional<DecodedPicture> picture = load_picture("out.png");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->rows, GRID_PICTURE);
}

// A link through /proc to an open file (standard output redirected to a
// file, /dev/fd/N) has no name to rename over, so no failure could leave the
// file whole: it is refused before the input is read, the file as it was.
TEST_F(InputKeptTest, AnOutputThatLeadsToAnOpenFileIsRefused) {
    const std::string open_file =
        "it leads to an open file, not to a name in a directory, so it "
        "cannot be replaced whole; name the file itself";
    fs::create_symlink("/dev/stdout", path("o.png"));
    fs::create_symlink("/dev/fd/7", path("s7.bmp"));
    fs::create_symlink("/proc/self/fd/7", path("p7.bmp"));
    write_file("old.bmp", "the old picture's own bytes");
    struct Case {
        const char* command;
        const char* output;
        std::string stdout_file;  // what the file standard output went to holds
    };
    const Case cases[] = {
        {"tessera in.csv -o o.png -c \"$1\" >f", "o.png", ECHO},
        {"tessera in.csv -o s7.bmp -c \"$1\" >f 7<>old.bmp", "s7.bmp", ECHO},
        {"tessera in.csv -o p7.bmp -c \"$1\" >f 7<>old.bmp", "p7.bmp", ECHO},
        // The input, appended to: refused all the same, and kept.
        {"tessera in.csv -o o.png -c \"$1\" >>in.csv", "o.png", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ToolRun run = in_bash(c.command);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(refused(c.output, open_file), run.err));
        EXPECT_EQ(read_file("old.bmp"), "the old picture's own bytes");
        if (!c.stdout_file.empty()) {
            EXPECT_TRUE(same_bytes(c.stdout_file, read_file("f")));
        }
    }
    EXPECT_EQ(read_file("in.csv"), GRID + ECHO);  // the echo, as any command appends it
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"f", "in.csv", "o.png", "old.bmp", "p7.bmp", "s7.bmp"}));
}

// A link through /proc to a directory is a name in a directory: saved as any other.
TEST_F(InputKeptTest, AnOutputThroughAProcLinkToADirectoryIsSaved) {
    fs::create_directory(path("d"));
    const ToolRun run = in_bash("cd d && tessera ../in.csv -o /proc/self/cwd/x.png -c \"$1\"");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<DecodedPicture> picture = load_picture("d/x.png");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->rows, GRID_PICTURE);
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

// The output is looked up once, before the input is read, and saved into the
// directory that lookup holds: a link to the input put at the output's name
// during the run (here while strace holds the run stopped at the lookup's last
// call) is replaced as a link, never followed to the input.
TEST_F(InputKeptTest, ALinkToTheInputMadeDuringTheRunIsReplacedNotFollowed) {
    if (strace_missing()) {
        GTEST_SKIP() << "needs strace (Debian's strace) to hold the run back";
    }
    fs::create_directory(path("d"));
    bool linked = false;
    const ToolRun run =
        stopped_at({"faccessat2"}, {"tessera", "in.csv", "-o", "d/x.png", "-c", RULES}, [&](pid_t) {
            fs::create_symlink("../in.csv", path("d/x.png"));
            linked = true;
        });
    if (run.err.find("ptrace") != std::string::npos) {
        GTEST_SKIP() << "strace cannot trace here: " << run.err;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(linked);
    EXPECT_EQ(read_file("in.csv"), GRID);
    EXPECT_FALSE(fs::is_symlink(path("d/x.png")));
    const std::optional<DecodedPicture> picture = load_picture("d/x.png");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->rows, GRID_PICTURE);
}

// The input itself moved onto the output's name while the picture is written
// (here while strace holds the run stopped as it names the new file, just
// before the rename): the file read is refused at the rename, whatever its
// name, and keeps its bytes.
TEST_F(InputKeptTest, TheInputMovedOntoTheOutputDuringTheRunIsRefusedAtTheRename) {
    if (strace_missing()) {
        GTEST_SKIP() << "needs strace (Debian's strace) to hold the run back";
    }
    fs::create_directory(path("d"));
    bool moved = false;
    const ToolRun run =
        stopped_at({"linkat"}, {"tessera", "in.csv", "-o", "d/x.png", "-c", RULES}, [&](pid_t) {
            fs::rename(path("in.csv"), path("d/x.png"));
            moved = true;
        });
    if (run.err.find("ptrace") != std::string::npos) {
        GTEST_SKIP() << "strace cannot trace here: " << run.err;
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_bytes(ECHO, run.out));
    EXPECT_TRUE(same_bytes(refused("d/x.png", "it is the input file"), run.err));
    EXPECT_EQ(read_file("d/x.png"), GRID);
    EXPECT_EQ(listing(), (std::vector<std::string>{"d", "trace.log"}));
    std::vector<std::string> in_d;
    for (const auto& entry : fs::directory_iterator(path("d"))) {
        in_d.push_back(entry.path().filename());
    }
    EXPECT_EQ(in_d, std::vector<std::string>{"x.png"});  // no new file left beside it
}

}  // namespace
