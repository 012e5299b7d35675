// A merge takes nothing from its parts: whatever ends it (a refusal, a
// signal, SIGKILL, a full disk, another merge at once), every part holds its
// files as before, and the page is the caller's own; a part that is not
// whole is refused before anything is made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "blackbox/view_parts.h"

namespace {

const std::string& RULES = PART_RULES;

class ViewMergeTest : public ViewPartsTest {
  protected:
    void SetUp() override {
        ViewPartsTest::SetUp();
        ASSERT_EQ(make_parts(512), 3);  // bands of 512 rows: a level above the native one
        ASSERT_EQ(shell("tessera-view -c '" + RULES + "' whole.png whole-keys >/dev/null && " +
                        "tessera-view whole.png whole-plain >/dev/null")
                      .status,
                  0);
        state_ = parts_state();
        ASSERT_NE(state_.find("./part-3/count"), std::string::npos) << state_;
    }

    [[nodiscard]] static std::string merge(const std::string& page,
                                           const std::string& rules = RULES,
                                           const std::string& from = "") {
        std::string words;
        for (int i = 1; i <= 3; ++i) {
            words += " " + from + "part-" + std::to_string(i);
        }
        return "tessera-view" + (rules.empty() ? "" : " -c '" + rules + "'") + words + " " + page;
    }

    [[nodiscard]] bool parts_as_before() const { return parts_state() == state_; }
    [[nodiscard]] bool no_new_directory_left() const {
        return std::ranges::none_of(
            listing(), [](const std::string& name) { return name.starts_with(".tessera-view-"); });
    }

    std::string state_;
};

TEST_F(ViewMergeTest, ThePartsStayAsTheyWereAndThePageIsTheCallersOwn) {
    // Under another umask than the parts': every file of the page copied, with its rights.
    const ToolRun run = shell("umask 027; " + merge("page"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(parts_as_before());
    EXPECT_EQ(tiles("page"), tiles("whole-keys"));
    EXPECT_EQ(shell("find page -type f ! -perm 640 -o -type d ! -perm 750 | wc -l").out, "0\n");
    // The title is the whole picture's: the band's name without its number.
    EXPECT_NE(read_file("page/picture.js").find("\"title\": \"band.png\""), std::string::npos);
    // Under the parts' umask the page's tiles are links to theirs, and the
    // parts may go once it stands; merged again without the key scripts.
    ASSERT_EQ(shell(merge("again") + " >/dev/null && " + merge("plain", "") + " >/dev/null").status,
              0);
    EXPECT_TRUE(parts_as_before());
    EXPECT_EQ(shell("stat -c %i again/tiles/3/2/1.png part-2/tiles/1/2/1.png | uniq | wc -l").out,
              "1\n");
    ASSERT_EQ(shell("rm -rf part-*").status, 0);
    EXPECT_EQ(tiles("again"), tiles("whole-keys"));
    EXPECT_EQ(tiles("plain"), tiles("whole-plain"));
}

// Each part is checked whole before anything is written: every file its
// facts promise, each a regular file of its own and what it should be, its
// strip exactly its top level, its count that of its levels, its facts in
// range.
TEST_F(ViewMergeTest, APartThatIsNotWholeIsRefusedAndNothingIsWritten) {
    const std::string strip_size = std::to_string(29 + 288 * 256 * 7);  // part-2's: 288 x 256
    const struct {
        const char* breakage;
        std::string err;
    } cases[] = {
        {"rm broken/tiles/1/2/1.png", "its tiles/1/2/1.png is missing"},
        {"echo garbage > broken/tiles/1/3/2.png",
         "its tiles/1/3/2.png is not a tile of tessera-view's"},
        {"echo garbage > broken/tiles/1/2/0.js",
         "its tiles/1/2/0.js is not a key script of tessera-view's"},
        {"ln -sf \"$PWD/whole.png\" broken/tiles/0/1/0.png",
         "its tiles/0/1/0.png is a link, where a file of the part's own should be"},
        {"rm broken/tiles/1/2/2.png && mkfifo broken/tiles/1/2/2.png",
         "its tiles/1/2/2.png is not a regular file, where a file of the part's own should be"},
        {"rm broken/tiles/1/3/0.png && mkdir broken/tiles/1/3/0.png",
         "its tiles/1/3/0.png is not a regular file, where a file of the part's own should be"},
        {"echo notes > notes.txt && ln -f notes.txt broken/tiles/1/3/1.png",
         "its tiles/1/3/1.png is not a tile of tessera-view's"},
        {"mv broken/tiles/0 level && ln -s ../level broken/tiles/0",
         "its tiles/0 is a link or a file, where a directory should be"},
        {"truncate -s -3 broken/strip",
         "its strip is not the 288 x 256 counted pixels of its top level (" +
             std::to_string(std::stoi(strip_size) - 3) + " bytes)"},
        {"echo >> broken/strip",
         "its strip is not the 288 x 256 counted pixels of its top level (" +
             std::to_string(std::stoi(strip_size) + 1) + " bytes)"},
        // Each file read for what it is: a key script the one tessera-view writes of its
        // tile, and nothing more; a tile a whole PNG of a tile's size.
        {R"(printf 'tesseraTile(0,0,"");document.title="PWNED";' > broken/tiles/1/2/0.js)",
         "its tiles/1/2/0.js is not a key script of tessera-view's"},
        {"echo 'document.title=\"PWNED\";' >> broken/tiles/1/2/1.js",
         "its tiles/1/2/1.js is not a key script of tessera-view's"},
        {"cp broken/tiles/1/2/0.png broken/tiles/1/3/0.png",
         "its tiles/1/3/0.js does not hold its tile tiles/1/3/0.png"},
        {"head -c 15 /dev/urandom >> broken/tiles/1/3/2.png",
         "its tiles/1/3/2.png is not a whole tile: more after its end"},
        {"truncate -s 100 broken/tiles/0/1/0.png",
         "its tiles/0/1/0.png is not a whole tile: cut short"},
        {"printf X | dd of=broken/tiles/0/1/1.png bs=1 seek=60 conv=notrunc status=none",
         "its tiles/0/1/1.png is not a whole tile: a chunk of it fails its CRC"},
        {"vips black black.png 256 128 && cp black.png broken/tiles/1/2/2.png",
         "its tiles/1/2/2.png is not a whole tile: 256 x 128 pixels, where a tile is 256 x 256"},
        {"truncate -s 2M broken/tiles/1/3/1.png",
         "its tiles/1/3/1.png is larger than a tile can be"},
        // The strip's pixels and the count: each consistent with the other and exact.
        {"printf '\\376\\376\\376' | dd of=broken/strip bs=1 seek=$((29 + (128 * 288 + 144) "
         "* 7)) conv=notrunc status=none",
         "its count is not that of its strip's pixels"},
        {"printf '\\377\\377\\377\\177' | dd of=broken/strip bs=1 seek=$((29 + (128 * 288 + "
         "144) * 7 + 3)) conv=notrunc status=none",
         "its strip's pixel 145 of row 129 counts 2147483647 cells, where it stands for 4"},
        {"sed -i '2s/$/ ffffff:ffffffffffffffff/' broken/count",
         "its count sums past what a count holds"},
        {"awk 'NR == 2 { split($2, a, \":\"); split($3, b, \":\"); $2 = a[1] \":\" b[2]; "
         "$3 = b[1] \":\" a[2] } 1' broken/count > count && cat count > broken/count",
         "its count is not that of its strip's pixels"},
        {"sed -i '2s/ ff00:/ fe00:/' broken/count", "its count is not that of its levels"},
        // Cells moved between colors at the native level: fewer of yellow than the strip's
        // yellow pixels count.
        {"awk 'NR == 3 { split($2, a, \":\"); split($5, b, \":\"); $2 = a[1] \":\" b[2]; "
         "$5 = b[1] \":\" a[2] } 1' broken/count > count && cat count > broken/count",
         "its count is not that of its strip's pixels"},
        {"sed -i '2s/^0 /0 1:0 /' broken/count", "its count cannot be read"},
        {"truncate -s 64M broken/count", "its count is larger than the count of 2 levels can be"},
        {"truncate -s 1M broken/part", "its facts are larger than a part's facts can be"},
        {"rm broken/count", "its count is missing"},
        {"sed -i '2s/^0 /0 1000000:1 /' broken/count", "its count cannot be read"},
        {"sed -i '$s/ [0-9a-f]*:[0-9a-f]*$//' broken/count", "its count is not that of its levels"},
        {"sed -i 's/^height .*/height 18446744073709551615/' broken/part",
         "its facts are out of range: a height of 18446744073709551615 in a band of 512 rows"},
        {"sed -i 's/^width .*/width 1000000000000000000/' broken/part",
         "its facts are out of range: a width of 1000000000000000000, where a picture is "
         "2147483647 wide at most"},
        {"sed -i 's/^band .*/band 4194305/' broken/part",
         "its facts are out of range: band 4194305 of bands of 512 rows ends past row 2147483647"},
        {"sed -i 's/^steps .*/steps 0/' broken/part",
         "its facts are out of range: 0 levels above the native one, in bands of 512 rows"},
        {"sed -i 's/^rows .*/rows/' broken/part", "its facts cannot be read"},
        {"echo another > broken/.tessera-view-part",
         "it is no part made by tessera-view --part; pictures and parts do not mix"},
    };
    for (const auto& [breakage, err] : cases) {
        SCOPED_TRACE(breakage);
        ASSERT_EQ(shell(std::string("rm -rf broken level notes.txt count black.png && cp -a part-2 "
                                    "broken && ") +
                        breakage)
                      .status,
                  0);
        const std::string before = fingerprint(".");
        const ToolRun run = shell("tessera-view -c '" + RULES + "' part-1 broken part-3 page");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "tessera-view: Cannot merge 'broken': " + err + ".\n");
        EXPECT_EQ(fingerprint("."), before);
        EXPECT_TRUE(no_new_directory_left());
    }
}

// A part's file that is closed to others, a link to a file elsewhere, is
// copied into the page closed to others as well, whatever the umask gives.
TEST_F(ViewMergeTest, AFileClosedToOthersStaysClosedInThePage) {
    ASSERT_EQ(shell("cp part-1/tiles/1/0/1.png secret && chmod 600 secret && "
                    "ln -f secret part-1/tiles/1/0/1.png")
                  .status,
              0);
    const ToolRun run = shell(merge("page"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(shell("stat -c %a page/tiles/3/0/1.png page/tiles/3/0/0.png").out, "600\n644\n");
    EXPECT_EQ(tiles("page"), tiles("whole-keys"));
}

// Two merges of the same parts at once, to two pages and to one: each page
// whole, the parts as they were, nothing left beside the pages.
TEST_F(ViewMergeTest, MergesAtOnceEachMakeTheirPageWhole) {
    const ToolRun run =
        shell(merge("one") + " >/dev/null & a=$!\n" + merge("two") + " >/dev/null & b=$!\n" +
              merge("same") + " >/dev/null & c=$!\n" + merge("same") + " >/dev/null & d=$!\n" +
              "for job in $a $b $c $d; do wait $job; done");
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* page : {"one", "two", "same"}) {
        EXPECT_EQ(tiles(page), tiles("whole-keys")) << page;
    }
    EXPECT_TRUE(parts_as_before());
    EXPECT_TRUE(no_new_directory_left());
}

// A stop signal at the first file taken in, among them and at the commit
// leaves the old page and every part as they were; SIGKILL among them too,
// and the hidden page it leaves is removed by the next run there. The parts
// are taken in on several threads, each held at its own Nth call: every hold
// after the signal is let go until the run ends.
TEST_F(ViewMergeTest, ASignalAtAnyMomentLeavesThePartsAndTheOldPageWhole) {
    if (strace_missing()) {
        GTEST_SKIP() << "needs strace (Debian's strace) to hold the run back";
    }
    ASSERT_EQ(shell(merge("page", "") + " >/dev/null").status, 0);
    const std::string old = fingerprint("page");
    const struct {
        StopAt at;
        int signal;
    } cases[] = {
        {{"linkat", 1}, SIGTERM},
        {{"linkat", 8}, SIGTERM},
        {{"syncfs", 1, false}, SIGTERM},
        {{"linkat", 6}, SIGKILL},
    };
    std::vector<std::string> words = {"tessera-view", "-c", RULES};
    for (int i = 1; i <= 3; ++i) {
        words.push_back("part-" + std::to_string(i));
    }
    words.emplace_back("page");
    for (const auto& [at, signal] : cases) {
        SCOPED_TRACE(at.syscall + " " + std::to_string(at.when) + " " + sigabbrev_np(signal));
        const ToolRun run = stopped_at(at, words, [signal = signal](pid_t view) {
            kill(view, signal);
            wait_until([&] { return kill(view, SIGCONT) != 0 || has_ended(view); });
        });
        if (run.err.find("ptrace") != std::string::npos) {
            GTEST_SKIP() << "strace cannot trace here: " << run.err;
        }
        EXPECT_EQ(run.status, 128 + signal) << run.err;
        EXPECT_EQ(fingerprint("page"), old);
        EXPECT_TRUE(parts_as_before());
        EXPECT_EQ(no_new_directory_left(), signal != SIGKILL);
    }
    // The next run removes what the killed one left, and makes its page.
    ASSERT_EQ(shell(merge("page") + " >/dev/null").status, 0);
    EXPECT_TRUE(no_new_directory_left());
    EXPECT_EQ(tiles("page"), tiles("whole-keys"));
    EXPECT_TRUE(parts_as_before());
}

// Another user's page made at the free name in a shared directory while
// root's merge is under way is refused at the exchange, and left as it is;
// the parts stay as they were.
TEST_F(ViewMergeTest, AnotherUsersPageMadeAtTheNameMeanwhileIsRefusedThePartsKept) {
    if (strace_missing()) {
        GTEST_SKIP() << "needs strace (Debian's strace) to hold the run back";
    }
    if (geteuid() != 0 || shell("id nobody").status != 0) {
        GTEST_SKIP() << "needs root and the user nobody, to make another user's page";
    }
    ASSERT_EQ(shell("mkdir -m 1777 shared && tessera-view whole.png theirs >/dev/null && "
                    "chown -R nobody theirs")
                  .status,
              0);
    const ToolRun run = stopped_at({"syncfs", 1, false},
                                   {"tessera-view", "part-1", "part-2", "part-3", "shared/page"},
                                   [this](pid_t) { (void)shell("mv theirs shared/page"); });
    if (run.err.find("ptrace") != std::string::npos) {
        GTEST_SKIP() << "strace cannot trace here: " << run.err;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        run.err.ends_with("tessera-view: 'shared/page' is a page of another user's in a "
                          "shared directory; name a new directory.\n"))
        << run.err;
    EXPECT_EQ(shell("stat -c %U shared/page").out, "nobody\n");
    EXPECT_EQ(tiles("shared/page"), tiles("whole-plain"));
    EXPECT_EQ(shell("ls -A shared").out, "page\n");
    EXPECT_TRUE(parts_as_before());
}

// Parts on another file system than the page are copied in, with the key
// scripts and without; a file system that fills up while the page is made
// fails the merge, the parts as they were and nothing left on it.
TEST_F(ViewMergeTest, PartsOnAnotherFileSystemAndAFullDisk) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to mount";
    }
    ASSERT_EQ(shell("mkdir other small").status, 0);
    const ToolRun run = shell_in_own_mounts(
        R"(mount -t tmpfs -o size=64m tmpfs other && mount -t tmpfs -o size=100k tmpfs small ||
  exit 77
cp -a part-* other/
fingerprint --entries other -path './part-*' > other-before
tessera-view -c "$1" other/part-1 other/part-2 other/part-3 keys >/dev/null
tessera-view other/part-1 other/part-2 other/part-3 plain >/dev/null
fingerprint --entries other -path './part-*' > other-after
status=0
tessera-view -c "$1" part-1 part-2 part-3 small/page 2>full-err || status=$?
ls -A small > small-left
exit $status)",
        {RULES});
    if (run.status == 77) {
        GTEST_SKIP() << "cannot mount here: " << run.err;
    }
    EXPECT_EQ(tiles("keys"), tiles("whole-keys"));
    EXPECT_EQ(tiles("plain"), tiles("whole-plain"));
    EXPECT_EQ(read_file("other-after"), read_file("other-before"));
    EXPECT_NE(read_file("other-after"), "");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(read_file("full-err").ends_with(": No space left on device.\n"))
        << read_file("full-err");
    EXPECT_EQ(read_file("small-left"), "");
    EXPECT_TRUE(parts_as_before());
}

// Root merging another user's parts makes a page that is root's alone: a
// copy of every file, none of the parts' own; a file in such a part that is
// not its owner's (a hard link to one of root's) is refused.
TEST_F(ViewMergeTest, AnotherUsersPartsAreCopiedAndTheirFilesMustBeTheirs) {
    if (geteuid() != 0 || shell("id nobody").status != 0) {
        GTEST_SKIP() << "needs root and the user nobody, to merge another user's parts";
    }
    ASSERT_EQ(shell("chown -R nobody part-*").status, 0);
    state_ = parts_state();
    ASSERT_EQ(shell(merge("page") + " >/dev/null").status, 0);
    EXPECT_EQ(shell("find page ! -user root | wc -l").out, "0\n");
    EXPECT_EQ(tiles("page"), tiles("whole-keys"));
    EXPECT_TRUE(parts_as_before());
    ASSERT_EQ(shell("tessera-view whole.png secret >/dev/null && "
                    "ln -f secret/tiles/3/0/0.png part-2/tiles/1/2/0.png")
                  .status,
              0);
    const std::string before = fingerprint(".");
    const ToolRun run = shell(merge("new"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "tessera-view: Cannot merge 'part-2': its tiles/1/2/0.png is another user's than "
              "the part's.\n");
    EXPECT_EQ(fingerprint("."), before);
}

// Open files run out: told as the system tells it, with what to raise. Forty
// parts (a copy of one, as that is met only later) at 64 open files, which
// leave the program's own start, a sanitizer's included, its files.
TEST_F(ViewMergeTest, TooManyOpenFilesIsToldWithTheLimitToRaise) {
#ifdef TESSERA_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime opens files of its own to check a pointer, and "
                    "out of descriptors reports an invalid vptr that is none";
#endif
    std::string copies;
    for (int i = 1; i <= 40; ++i) {
        copies += " copy-" + std::to_string(i);
    }
    ASSERT_EQ(shell("for copy in" + copies + "; do cp -a part-1 $copy; done").status, 0);
    const ToolRun run = shell("ulimit -n 64; tessera-view" + copies + " page");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("tessera-view: Cannot merge 'copy-")) << run.err;
    EXPECT_TRUE(
        run.err.ends_with(": Too many open files; a merge holds two files open a part, 80 "
                          "for these, and may have 64: raise that limit (ulimit -n).\n"))
        << run.err;
    EXPECT_TRUE(parts_as_before());
    EXPECT_EQ(shell("ls -d page 2>/dev/null").out, "");
}

}  // namespace
