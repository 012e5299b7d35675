#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "tool.h"

namespace {

namespace fs = std::filesystem;

// These must be the ids that a run as the unprivileged user gets, because tests compare them with
// the owner of the file such a run writes.
constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

class SafeOutputTest : public Blackbox {
  protected:
    void SetUp() override {
        Blackbox::SetUp();
        // The grid has two columns and one row, enough for a picture that can be loaded.
        write_file("in.csv", "a,b\n1,x");
    }

    // A sticky, world-writable directory, as /tmp is, owned by `owner`.
    void make_shared_directory(uid_t owner = 0, const std::string& name = "shared") const {
        fs::create_directory(path(name));
        ASSERT_EQ(chown(path(name).c_str(), owner, owner == 0 ? 0 : NOGROUP), 0);
        // The mode is set separately because the umask would take bits away from a newly created
        // directory. The leading 1 is the sticky bit, which together with write permission for
        // others makes the kernel's rules for shared directories apply.
        ASSERT_EQ(chmod(path(name).c_str(), 01777), 0);
    }

    // A file as another user would leave it.
    void plant_file(const std::string& name, uid_t owner) const {
        write_file(name, "nobody's");
        ASSERT_EQ(chown(path(name).c_str(), owner, owner == 0 ? 0 : NOGROUP), 0);
    }

    // A run whose input is a FIFO that nobody writes to: reading it would
    // hang, so a refusal must come before (the timeout kills a run that hangs).
    [[nodiscard]] ToolRun render_unread(const std::string& output, RunOptions options = {}) const {
        // The FIFO is made once, so a test may call this more than once.
        if (!fs::exists(path("in.fifo"))) {
            EXPECT_EQ(mkfifo(path("in.fifo").c_str(), 0666), 0);
            // mkfifo applies the umask; this restores the full mode, so that an unprivileged run
            // is not stopped by the input's permissions.
            EXPECT_EQ(chmod(path("in.fifo").c_str(), 0666), 0);
        }
        options.timeout_seconds = HANG_SECONDS;
        return run({"in.fifo", "-o", output, "-c", RULES}, options);
    }

    // A refusal is two lines: the reason with the output name as it was given, then the general
    // failure line.
    [[nodiscard]] static std::string refused(const std::string& output, const std::string& why) {
        return "Cannot save to '" + output + "': " + why + ".\n" + COULD_NOT_SAVE;
    }

    // A symbolic link as another user would plant it.
    void plant_link(const std::string& target, const std::string& name, uid_t owner) const {
        fs::create_symlink(target, path(name));
        // lchown changes the link itself; chown would follow it and change the target, or fail on
        // a dangling link.
        ASSERT_EQ(lchown(path(name).c_str(), owner, owner == 0 ? 0 : NOGROUP), 0);
    }

    [[nodiscard]] ToolRun render(const std::string& output, const RunOptions& options = {}) const {
        return run({"in.csv", "-o", output, "-c", RULES}, options);
    }

    // The word struct is needed because a function named stat exists too. lstat describes a link
    // itself, not the file it points to.
    [[nodiscard]] struct stat status_of(const std::string& name) const {
        struct stat status = {};
        EXPECT_EQ(lstat(path(name).c_str(), &status), 0) << name;
        return status;
    }
};

// The effective id counts, as it is the one that permission checks go by.
bool running_as_root() {
    return geteuid() == 0;
}

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave the helper and the test would go on.
#define SKIP_UNLESS_ROOT()                                                               \
    if (!running_as_root()) {                                                            \
        GTEST_SKIP() << "needs root and the user nobody, to plant another user's files"; \
    }

TEST_F(SafeOutputTest, ALinkPlantedInASharedDirectoryIsNotFollowed) {
    SKIP_UNLESS_ROOT();
    make_shared_directory();
    write_file("victim.conf", "setting=1\n");
    plant_link(path("victim.conf"), "shared/out.png", NOBODY);
    // Nothing exists at this target, so following the link would create a file at a place the
    // other user chose.
    plant_link(path("created.png"), "shared/dangling.png", NOBODY);
    for (const char* output : {"shared/out.png", "shared/dangling.png"}) {
        SCOPED_TRACE(output);
        // The input is absent: the refusal comes before it would be read.
        const ToolRun run = this->run({"absent.csv", "-o", output, "-c", RULES});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(ECHO, run.out));
        EXPECT_TRUE(same_bytes("Cannot save to '" + std::string(output) +
                                   "': cannot follow the symbolic link: Permission denied.\n" +
                                   COULD_NOT_SAVE,
                               run.err));
    }
    EXPECT_EQ(read_file("victim.conf"), "setting=1\n");
    EXPECT_FALSE(fs::exists(path("created.png")));
    EXPECT_TRUE(fs::is_symlink(path("shared/out.png")));
    // The two planted links are all the directory may hold; a third entry would be a working file
    // left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("shared")), fs::directory_iterator()), 2);
}

// fs.protected_symlinks holds every link of a path, a directory's among them.
TEST_F(SafeOutputTest, ADirectoryLinkPlantedInASharedDirectoryIsNotFollowed) {
    SKIP_UNLESS_ROOT();
    make_shared_directory();
    fs::create_directory(path("mine"));
    write_file("mine/out.png", "root's picture");
    plant_link(path("mine"), "shared/job", NOBODY);
    // The link is in the middle of the path and the final name is an ordinary file of root's, so
    // checking the last component alone would let this through.
    const ToolRun run = render_unread("shared/job/out.png");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_bytes(ECHO, run.out));
    EXPECT_TRUE(same_bytes(
        refused("shared/job/out.png", "cannot follow the symbolic link: Permission denied"),
        run.err));
    EXPECT_EQ(read_file("mine/out.png"), "root's picture");
    EXPECT_EQ(std::distance(fs::directory_iterator(path("mine")), fs::directory_iterator()), 1);
}

// fs.protected_regular: root does not write into a file that another user put
// in a shared directory, where that user would own and read the picture.
TEST_F(SafeOutputTest, AnotherUsersFileInASharedDirectoryIsRefused) {
    SKIP_UNLESS_ROOT();
    make_shared_directory();
    plant_file("shared/shared.png", NOBODY);
    const ToolRun run = render_unread("shared/shared.png");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_bytes(ECHO, run.out));
    EXPECT_TRUE(
        same_bytes(refused("shared/shared.png",
                           "it belongs to another user in a shared directory: Permission denied"),
                   run.err));
    EXPECT_EQ(read_file("shared/shared.png"), "nobody's");
    EXPECT_EQ(status_of("shared/shared.png").st_uid, NOBODY);
    EXPECT_EQ(std::distance(fs::directory_iterator(path("shared")), fs::directory_iterator()), 1);

    // The directory's owner's file, and the caller's own, are theirs to replace.
    make_shared_directory(NOBODY, "theirs");
    plant_file("theirs/out.png", NOBODY);
    plant_file("shared/mine.png", 0);
    for (const char* output : {"theirs/out.png", "shared/mine.png"}) {
        SCOPED_TRACE(output);
        EXPECT_EQ(render(output).status, 0);
        EXPECT_TRUE(load_picture(output).has_value());
    }
}

TEST_F(SafeOutputTest, ADirectoryTheCallerMayNotWriteToIsRefusedBeforeTheInputIsRead) {
    fs::create_directory(path("locked"));
    // Mode 0555 lets everyone enter and list but not write. It stops an ordinary owner too, so the
    // test also works without root; root passes over the mode, which is why the run is then made
    // as another user.
    ASSERT_EQ(chmod(path("locked").c_str(), 0555), 0);
    RunOptions options;
    if (running_as_root()) {
        ASSERT_EQ(chmod(path("").c_str(), 0777), 0);  // nobody may come in, but not write there
        options.as_unprivileged_user = true;
    }
    const ToolRun run = render_unread("locked/out.png", options);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_bytes(ECHO, run.out));
    EXPECT_TRUE(same_bytes(
        refused("locked/out.png", "cannot create a file beside it: Permission denied"), run.err));
    EXPECT_TRUE(fs::is_empty(path("locked")));
}

TEST_F(SafeOutputTest, AReadOnlyMountIsRefusedBeforeTheInputIsRead) {
    SKIP_UNLESS_ROOT();
    fs::create_directory(path("ro"));
    ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0600), 0);
    // A mount namespace of the run's own: nothing is left mounted.
    // A namespace cannot be had everywhere (a chroot whose root is no mount point).
    const ToolRun run = shell_in_own_mounts(
        "mount --bind ro ro && mount -o remount,bind,ro ro || exit 77\n"
        "exec timeout -s KILL " +
            std::to_string(HANG_SECONDS) + " tessera in.fifo -o ro/out.png -c \"$1\"",
        {RULES});
    if (run.status == 77) {
        GTEST_SKIP() << "cannot mount here: " << run.err;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_bytes(ECHO, run.out));
    EXPECT_TRUE(same_bytes(
        refused("ro/out.png", "cannot create a file beside it: Read-only file system"), run.err));
    EXPECT_TRUE(fs::is_empty(path("ro")));
}

TEST_F(SafeOutputTest, ALinkOfTheCallersOrOfTheDirectorysOwnerIsFollowed) {
    SKIP_UNLESS_ROOT();
    // Here the shared directory belongs to nobody, not root, which is what makes nobody's link
    // acceptable in this test and not in the earlier ones.
    make_shared_directory(NOBODY);
    write_file("mine.png", "old");
    write_file("theirs.png", "old");
    plant_link(path("mine.png"), "shared/mine.png", 0);
    plant_link(path("theirs.png"), "shared/theirs.png", NOBODY);  // the directory's owner
    for (const char* name : {"mine.png", "theirs.png"}) {
        SCOPED_TRACE(name);
        const ToolRun run = render("shared/" + std::string(name));
        EXPECT_EQ(run.status, 0) << run.err;
        // The picture must land in the link's target; replacing the link itself would leave the
        // old file untouched.
        EXPECT_TRUE(fs::is_symlink(path("shared/" + std::string(name))));
        EXPECT_TRUE(load_picture(name).has_value());
    }
}

TEST_F(SafeOutputTest, AnythingButARegularFileIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo(path("fifo.png").c_str(), 0600), 0);  // nobody writes to it: no waiting
    fs::create_symlink("/dev/null", path("null.png"));
    for (const char* output : {"fifo.png", "null.png"}) {
        SCOPED_TRACE(output);
        // With an absent input, a tool that read first would complain about the input instead.
        // Opening the FIFO could also wait for a peer that never comes.
        const ToolRun run = this->run({"absent.csv", "-o", output, "-c", RULES});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(ECHO, run.out));
        EXPECT_TRUE(same_bytes(
            "Cannot save to '" + std::string(output) + "': not a regular file.\n" + COULD_NOT_SAVE,
            run.err));
    }
    EXPECT_TRUE(fs::is_fifo(path("fifo.png")));
    // A save that renames a new file into place would turn the device into a regular file.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(SafeOutputTest, AReplacedFileOfAnotherUserKeepsItsOwner) {
    SKIP_UNLESS_ROOT();
    write_file("out.png", "old");
    // The owner is changed before the mode because Linux clears the setuid and setgid bits of an
    // executable file when its owner is changed.
    ASSERT_EQ(chown(path("out.png").c_str(), NOBODY, NOGROUP), 0);
    ASSERT_EQ(chmod(path("out.png").c_str(), 04777), 0);
    const ToolRun run = render("out.png");
    ASSERT_EQ(run.status, 0) << run.err;
    const struct stat status = status_of("out.png");
    // Still the other user's, so its setuid bit gives nobody more than before.
    EXPECT_EQ(status.st_uid, NOBODY);
    EXPECT_EQ(status.st_gid, NOGROUP);
    EXPECT_EQ(status.st_mode & 07777, 04777U);
    EXPECT_TRUE(load_picture("out.png").has_value());
}

TEST_F(SafeOutputTest, AnOwnerThatCannotBeKeptLosesSetuidAndSetgid) {
    SKIP_UNLESS_ROOT();
    // nobody may write here but cannot give a file to root's group.
    ASSERT_EQ(chmod(path("").c_str(), 0777), 0);
    write_file("out.png", "old");
    // The file is nobody's but its group is root's. The replacement is created with nobody's own
    // group, and an unprivileged user cannot hand it to a group it is not in.
    ASSERT_EQ(chown(path("out.png").c_str(), NOBODY, 0), 0);
    ASSERT_EQ(chmod(path("out.png").c_str(), 06775), 0);
    RunOptions options;
    options.as_unprivileged_user = true;
    const ToolRun run = render("out.png", options);
    ASSERT_EQ(run.status, 0) << run.err;
    const struct stat status = status_of("out.png");
    EXPECT_EQ(status.st_uid, NOBODY);
    EXPECT_EQ(status.st_gid, NOGROUP);
    // Of 06775 the plain permissions 0775 remain. A setgid bit kept here would act for a different
    // group than before.
    EXPECT_EQ(status.st_mode & 07777, 0775U);
}

TEST_F(SafeOutputTest, AReplacedFileKeepsItsModeAclAndAttributes) {
    write_file("out.png", "old");
    ASSERT_EQ(chmod(path("out.png").c_str(), 0640), 0);
    // The four characters are stored without a terminating zero. File systems without user
    // attributes end the test here.
    if (setxattr(path("out.png").c_str(), "user.survey", "2026", 4, 0) != 0) {
        GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    const std::string acl = "setfacl -m u:nobody:rw- '" + path("out.png").string() + "'";
    // Where setfacl is missing or fails, the test goes on without an ACL and expects the plain
    // mode.
    const bool has_acl = std::system(acl.c_str()) == 0;  // NOLINT(cert-env33-c): the test's own
    const ToolRun run = render("out.png");
    ASSERT_EQ(run.status, 0) << run.err;
    // The ACL's mask stands in the group's place of the mode.
    EXPECT_EQ(status_of("out.png").st_mode & 07777, has_acl ? 0660U : 0640U);
    // The zeroed array is longer than the value, so the four bytes read back are terminated for
    // the string comparison.
    char value[8] = {};
    EXPECT_EQ(getxattr(path("out.png").c_str(), "user.survey", value, sizeof value), 4);
    EXPECT_STREQ(value, "2026");
    if (has_acl) {
        char acl_value[64] = {};
        EXPECT_GT(getxattr(path("out.png").c_str(), "system.posix_acl_access", acl_value,
                           sizeof acl_value),
                  0);
    }
    EXPECT_TRUE(load_picture("out.png").has_value());
}

TEST_F(SafeOutputTest, ANameOfTheLongestLengthIsWritten) {
    // 251 letters and the 4 of ".png" make 255, the usual limit for one file name on Linux. A
    // working file named by adding to the output's name would be too long to create.
    const std::string name = std::string(251, 'm') + ".png";
    ASSERT_EQ(name.size(), 255U);
    write_file(name, "old");
    const ToolRun run = render(name);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(load_picture(name).has_value());
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.csv", name}));
}

TEST_F(SafeOutputTest, AnEchoThatCannotBeWrittenStopsTheRun) {
    struct Case {
        StandardOutput output;
        const char* reason;
    };
    for (const Case c : {Case{StandardOutput::full_device, "No space left on device"},
                         Case{StandardOutput::closed, "Bad file descriptor"},
                         Case{StandardOutput::broken_pipe, "Broken pipe"}}) {
        SCOPED_TRACE(c.reason);
        RunOptions options;
        options.standard_output = c.output;
        // With SIGPIPE ignored, writing to a broken pipe returns an error that the tool can
        // report, like the other two cases.
        options.ignored_signals = {SIGPIPE};
        const ToolRun run = render("out.png", options);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(std::string("Cannot write to standard output: ") + c.reason + ".\n",
                               run.err));
        // No output file appears, so the run ended at the echo and did not go on to save.
        EXPECT_EQ(listing(), std::vector<std::string>{"in.csv"});
    }
    // With SIGPIPE at its default action, a broken pipe ends the run by it, as it always did.
    RunOptions options;
    // These are fresh options without the ignored signal; the run is then expected to be ended by
    // SIGPIPE and not to exit with a status.
    options.standard_output = StandardOutput::broken_pipe;
    const ToolRun run = render("out.png", options);
    EXPECT_EQ(run.signal, SIGPIPE);
    EXPECT_EQ(listing(), std::vector<std::string>{"in.csv"});
}

}  // namespace
