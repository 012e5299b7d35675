// The shared toolbox on its own: names as messages show them, a path looked
// up one component at a time, standard output that tells a lost write, a new
// file made whole, and work run on every CPU.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/descriptor.h"
#include "base/parallel.h"
#include "base/path_lookup.h"
#include "base/shown_text.h"
#include "base/standard_output.h"
#include "base/whole_io.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(ShownText, EscapesWhatCouldForgeALineOrCommandATerminal) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain name.csv", "plain name.csv"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // valid UTF-8 as it is
        {"a\nb\tc\rd", R"(a\nb\tc\rd)"},
        {"\x1b[2J", "\\e[2J"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xC2\x9B"
         "31m",
         "c1 \\xc2\\x9b31m"},                // a C1 control, valid UTF-8 though it is
        {"cut \xE2\x82", "cut \\xe2\\x82"},  // a sequence cut short
        {"\xFF\xFE", "\\xff\\xfe"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(shown_text(text), shown);
    }
    EXPECT_EQ(quoted_name("it's\n"), "'it's\\n'");
}

class PathLookupTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        fs::create_directories(root() / "real" / "inner");
        std::ofstream(root() / "real" / "inner" / "file") << "x";
        fs::create_directory_symlink("real", root() / "to-real");
        fs::create_symlink("inner/file", root() / "real" / "to-file");
        fs::create_symlink("../real/inner/file", root() / "real" / "up-file");
        fs::create_symlink("loop-b", root() / "loop-a");
        fs::create_symlink("loop-a", root() / "loop-b");
    }
    [[nodiscard]] fs::path root() const { return dir_.path(); }

    // The inode the lookup ended at, or 0 for a new name.
    static ino_t found(const PathLookup& lookup) {
        return lookup.file.get() >= 0 ? lookup.status.st_ino : 0;
    }
    [[nodiscard]] ino_t inode(const std::string& name) const {
        struct stat status = {};
        return lstat((root() / name).c_str(), &status) == 0 ? status.st_ino : 0;
    }

    TempDir dir_{"tessera-lookup"};
};

// Links in every component, "..", a new last name, and what stops a lookup.
TEST_F(PathLookupTest, FindsWhatTheKernelWouldComponentByComponent) {
    const ino_t file = inode("real/inner/file");
    const struct {
        std::string path;
        bool follow_last;
        bool found;
        ino_t at;
        int error;
    } cases[] = {
        {"real/inner/file", true, true, file, 0},
        {"to-real/inner/file", true, true, file, 0},        // a link in the middle
        {"to-real/to-file", true, true, file, 0},           // and at the end
        {"to-real/up-file", true, true, file, 0},           // one whose text goes up
        {"real/inner/../inner/file", true, true, file, 0},  // ".." among the components
        {"to-real/to-file", false, true, inode("real/to-file"), 0},
        {"real/inner/new", true, true, 0, 0},          // a new name
        {"real/missing/new", true, false, 0, ENOENT},  // under a directory not there
        {"real/inner/file/more", true, false, 0, ENOTDIR},
        {"loop-a", true, false, 0, ELOOP},
        {"real/inner/..", true, false, 0, EISDIR},
    };
    for (const auto& [path, follow_last, found_it, at, error] : cases) {
        SCOPED_TRACE(path);
        PathLookup lookup;
        EXPECT_EQ(lookup.look_up((root() / path).string(), true, follow_last), found_it);
        EXPECT_EQ(lookup.error, error);
        if (found_it) {
            EXPECT_EQ(found(lookup), at);
        }
    }
}

// In a sticky directory that all may write to, a link of another user's is
// not followed, as fs.protected_symlinks has it, unless unguarded; the
// caller's own is.
TEST_F(PathLookupTest, ALinkOfAnotherUsersInAStickyDirectoryIsNotFollowed) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "needs root and the user nobody, to own a link of another user's";
    }
    const fs::path shared = root() / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    fs::create_symlink(root() / "real" / "inner" / "file", shared / "theirs");
    fs::create_symlink(root() / "real" / "inner" / "file", shared / "mine");
    ASSERT_EQ(lchown((shared / "theirs").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    PathLookup guarded;
    EXPECT_FALSE(guarded.look_up((shared / "theirs").string(), true));
    EXPECT_EQ(guarded.error, EACCES);
    EXPECT_STREQ(guarded.what, "cannot follow the symbolic link");
    PathLookup unguarded;
    EXPECT_TRUE(unguarded.look_up((shared / "theirs").string(), false));
    PathLookup own;
    EXPECT_TRUE(own.look_up((shared / "mine").string(), true));
    EXPECT_EQ(found(own), inode("real/inner/file"));
}

// Every later step is relative to the directory found: a directory of the
// path swapped for a link afterwards does not move it.
TEST_F(PathLookupTest, ANameThatChangesAfterTheLookupDoesNotMoveIt) {
    PathLookup lookup;
    ASSERT_TRUE(lookup.look_up((root() / "real" / "inner" / "new").string(), true));
    const ino_t before = inode("real/inner");
    fs::rename(root() / "real" / "inner", root() / "real" / "moved");
    fs::create_directory(root() / "elsewhere");
    fs::create_directory_symlink(root() / "elsewhere", root() / "real" / "inner");
    struct stat held = {};
    ASSERT_EQ(fstat(lookup.directory.get(), &held), 0);
    EXPECT_EQ(held.st_ino, before);
    EXPECT_EQ(lookup.name, "new");
}

// What standard output lost is told, with the system's reason, at the check.
TEST(StandardOutputTest, ALostWriteIsToldAtTheCheck) {
    const auto written_to = [](const char* device) {
        const int fd = open(device, O_WRONLY | O_CLOEXEC);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
            std::_Exit(3);
        }
        StandardOutput out;
        out.stream() << std::string(10000, 'x');
        const Expected<void> checked = out.check();
        if (checked) {
            std::_Exit(0);
        }
        std::_Exit(checked.error().reason == "No space left on device" ? 1 : 2);
    };
    EXPECT_EXIT(written_to("/dev/null"), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(written_to("/dev/full"), testing::ExitedWithCode(1), "");
    EXPECT_EQ(cannot_write_standard_output("Broken pipe"),
              "Cannot write to standard output: Broken pipe");
}

// A new file is made whole under the umask, and never where a name is taken.
TEST(WriteNewFile, MakesANewFileAndRefusesATakenName) {
    const TempDir dir("tessera-new-file");
    const Descriptor at(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const mode_t mask = umask(022);
    EXPECT_TRUE(write_new_file(at.get(), "made", "bytes"));
    umask(mask);
    std::string read;
    const Descriptor made(openat(at.get(), "made", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(read_all(made.get(), read));
    EXPECT_EQ(read, "bytes");
    struct stat status = {};
    ASSERT_EQ(fstat(made.get(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644U);
    EXPECT_FALSE(write_new_file(at.get(), "made", "again"));
    EXPECT_EQ(errno, EEXIST);
    ASSERT_EQ(symlinkat("made", at.get(), "link"), 0);
    EXPECT_FALSE(write_new_file(at.get(), "link", "through"));
    read.clear();
    const Descriptor again(openat(at.get(), "made", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(read_all(again.get(), read));
    EXPECT_EQ(read, "bytes");
}

// Each part runs once; the failure told is the one a single thread going in
// order would meet, and every index below it ran.
TEST(RunParts, EachPartOnceAndTheFirstFailureInOrder) {
    std::vector<std::atomic<int>> runs(8);
    run_parts(8, [&](unsigned part) { ++runs[part]; });
    for (const std::atomic<int>& count : runs) {
        EXPECT_EQ(count.load(), 1);
    }
    struct Result {
        bool well = true;
        std::size_t at = 0;
        explicit operator bool() const { return well; }
    };
    std::vector<std::atomic<int>> tried(1000);
    const auto first = first_failure_in_order<Result>(1000, [&](std::size_t at) {
        ++tried[at];
        return Result{at != 700 && at != 300 && at != 900, at};
    });
    EXPECT_FALSE(first);
    EXPECT_EQ(first.at, 300U);
    for (std::size_t at = 0; at <= 300; ++at) {
        EXPECT_EQ(tried[at].load(), 1) << at;
    }
    const auto succeeds = [](std::size_t at) { return Result{true, at}; };
    EXPECT_TRUE(first_failure_in_order<Result>(50, succeeds));
}

}  // namespace
