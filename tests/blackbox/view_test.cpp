// tessera-view from outside: its command line, the directories it refuses,
// what a page holds, and a replaced page that stays whole through a failure
// or a signal. The page in a browser: view_browser_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "blackbox/tool.h"
#include "blackbox/view_levels.h"

namespace {

// The shell lines that make fake/vips, a stand-in for vips that runs `body`
// (its own path is $0), beside the real vipsheader; a run with
// PATH=$PWD/fake:$PATH then starts it in vips' place.
std::string stand_in_vips(const std::string& body) {
    return "mkdir fake; ln -s \"$(command -v vipsheader)\" fake/vipsheader\n"
           "cat > fake/vips <<'VIPS'\n#!/bin/sh\n" +
           body + "\nVIPS\nchmod +x fake/vips\n";
}

struct KeyScripts;

class ViewTest : public Blackbox {
  protected:
    void SetUp() override {
        Blackbox::SetUp();
        // 300 x 200 pixels: two levels, 2 x 1 native tiles, the right one padded.
        write_file("grid.csv", checkerboard_grid(300, 200));
        ASSERT_EQ(shell("tessera grid.csv -o pic.png -c '" + RULES + "' >/dev/null").status, 0);
    }

    // Runs `script`, tessera-view on its PATH, and the files under `page` after.
    [[nodiscard]] ToolRun view(const std::string& script) const { return shell(script); }
    [[nodiscard]] std::string tree(const std::string& page) const {
        return shell("cd " + page + " && find . | LC_ALL=C sort && cat .tessera-view").out;
    }
    // A page's entries and bytes: what two runs on one picture make alike.
    [[nodiscard]] std::string timeless_fingerprint(const std::string& page) const {
        return fingerprint(page, Held::entries_and_bytes);
    }
    // `page` made without rules, and `new` as the runs under test make it, with them.
    [[nodiscard]] bool old_page_and_new() const {
        return view("tessera-view pic.png page >/dev/null && tessera-view -c '" + RULES +
                    "' pic.png new >/dev/null")
                   .status == 0;
    }
    [[nodiscard]] ToolRun stopped_then_ended(const std::vector<std::string>& words,
                                             const std::function<bool(const KeyScripts&)>& ready,
                                             KeyScripts& when_stopped) const;
    [[nodiscard]] bool no_new_directory_left() const {
        return std::ranges::none_of(
            listing(), [](const std::string& name) { return name.starts_with(".tessera-view-"); });
    }
};

TEST_F(ViewTest, HelpAndRefusedCommandLines) {
    const ToolRun help = view("tessera-view --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: tessera-view [options] <picture>... <directory>\n"))
        << help.out;
    EXPECT_NE(help.out.find(" -c --colors <rule> "), std::string::npos);
    EXPECT_EQ(help.err, "");
    // What cannot reach standard output is told, with the failed write's reason;
    // a page is made all the same.
    for (const char* words : {"--help", "pic.png page"}) {
        const ToolRun full = view("tessera-view " + std::string(words) + " >/dev/full");
        EXPECT_EQ(full.status, 1) << words;
        EXPECT_EQ(full.err,
                  "tessera-view: Cannot write to standard output: No space left on device.\n")
            << words;
    }
    EXPECT_NE(tree("page").find("Made by tessera-view"), std::string::npos);

    const struct {
        std::string words;
        std::string err;
    } refused[] = {
        {"", "tessera-view: Name a picture and the directory for its page\n"},
        {"pic.png", "tessera-view: Name the directory for the page after the picture\n"},
        {"-x pic.png page", "tessera-view: invalid option -- 'x'\n"},
        {"pic.png page -c", "tessera-view: option requires an argument -- 'c'\n"},
    };
    for (const auto& [words, err] : refused) {
        const ToolRun run = view("tessera-view " + words);
        EXPECT_EQ(run.status, 1) << words;
        EXPECT_EQ(run.out, "") << words;
        EXPECT_EQ(run.err, err + "Try 'tessera-view --help' for more information.\n") << words;
    }
}

TEST_F(ViewTest, APageHoldsTilesLeafletAndItsPicturesFacts) {
    const ToolRun made = view("tessera-view -c '<default>=0;1=FF0000;a\"</script>=1' pic.png page");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "page/index.html\n");
    EXPECT_EQ(made.err, "");
    const std::string files = tree("page");
    for (const char* file :
         {"./index.html", "./picture.js", "./tessera-view.js", "./tessera-view.css",
          "./leaflet/leaflet.js", "./leaflet/leaflet.css", "./tiles/0/0/0.png", "./tiles/1/0/0.png",
          "./tiles/1/0/1.png", "./tiles/1/0/0.js", "./tiles/1/0/1.js", "Made by tessera-view"}) {
        EXPECT_NE(files.find(file), std::string::npos) << file << " in\n" << files;
    }
    EXPECT_EQ(files.find("./tiles/0/0/0.js"), std::string::npos) << "key tiles only at 1:1";
    EXPECT_EQ(files.find("./tiles/2"), std::string::npos);
    const std::string facts = read_file("page/picture.js");
    EXPECT_NE(facts.find("\"width\": 300,\n  \"height\": 200,"), std::string::npos) << facts;
    // A key is data: it can close no script and run none.
    EXPECT_NE(facts.find(R"({"key": "\u003cdefault\u003e", "color": "#000000"})"),
              std::string::npos)
        << facts;
    EXPECT_NE(facts.find(R"({"key": "a\"\u003c/script\u003e", "color": "#000001"})"),
              std::string::npos)
        << facts;
    EXPECT_EQ(shell("stat -c %a page").out, "755\n");

    // Without rules: no legend, and no key tiles.
    ASSERT_EQ(view("tessera-view pic.png plain >/dev/null").status, 0);
    EXPECT_EQ(tree("plain").find(".js\n./tiles/1/0/1.png"), std::string::npos);
    EXPECT_NE(read_file("plain/picture.js").find("\"rules\": []"), std::string::npos);

    // vips reads options out of a file name: a picture's name is never handed to it.
    ASSERT_EQ(view("cp pic.png 'p[shrink=2].png'; tessera-view -- 'p[shrink=2].png' odd").status,
              0);
    EXPECT_EQ(read_file("odd/tiles/1/0/0.png"), read_file("page/tiles/1/0/0.png"));
    EXPECT_NE(read_file("odd/picture.js").find("\"width\": 300,"), std::string::npos);

    // A PNG is sized from its header, any other picture by vipsheader: the same page.
    ASSERT_EQ(view("vips copy pic.png pic.tif; tessera-view pic.tif tif >/dev/null").status, 0);
    EXPECT_EQ(read_file("tif/tiles/1/0/1.png"), read_file("page/tiles/1/0/1.png"));
    EXPECT_NE(read_file("tif/picture.js").find("\"width\": 300,\n  \"height\": 200,"),
              std::string::npos);
    EXPECT_TRUE(no_new_directory_left());
}

// The guide's two commands: the page of the bands is the page of the whole
// picture, tile for tile, byte for byte.
TEST_F(ViewTest, TheReadmesPagesOfAPictureAndOfItsBands) {
    const ToolRun run = shell("export RULES='" + RULES +
                              "'\n"
                              "cp pic.png whole.png\n"
                              "for i in 1 2 3; do\n"
                              "  vips crop pic.png band-$i.png 0 $(( (i - 1) * 90 )) 300 "
                              "$(( i < 3 ? 90 : 20 ))\n"
                              "done\n" +
                              readme_block("<!-- view:"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "page/index.html\nband-page/index.html\n");
    const std::string tiles = R"(\( -name '*.png' -o -name '*.js' \))";
    const std::string whole = fingerprint("page/tiles", Held::bytes, tiles);
    EXPECT_EQ(fingerprint("band-page/tiles", Held::bytes, tiles), whole);
    EXPECT_NE(whole.find("./1/0/1.js"), std::string::npos) << whole;

    // Bands of any heights, in any number, join as well.
    const ToolRun odd = shell(
        "i=0; top=0; for rows in 1 57 110 31 1; do\n"
        "  vips crop pic.png odd-$i.png 0 $top 300 $rows; top=$((top + rows)); "
        "i=$((i + 1))\n"
        "done\n"
        "tessera-view -c '" +
        RULES +
        "' odd-0.png odd-1.png odd-2.png odd-3.png odd-4.png odd-page "
        ">/dev/null");
    ASSERT_EQ(odd.status, 0) << odd.err;
    EXPECT_EQ(fingerprint("odd-page/tiles", Held::bytes, tiles), whole);
}

// What tessera draws, PNG and PPM, and the parts made of it, need no vips:
// with none on the PATH, each makes the page that the picture makes.
TEST_F(ViewTest, PicturesOfTesserasOwnAndTheirPartsNeedNoVips) {
    const ToolRun run =
        view("tessera grid.csv -o pic.ppm -c '" + RULES +
             "' >/dev/null; tessera-view pic.png page >/dev/null\n"
             "tessera-view pic.png pic.png twice >/dev/null\n"
             "view=$(command -v tessera-view); PATH=/nowhere\n"
             "$view pic.png png >/dev/null; $view pic.ppm pic.ppm ppm >/dev/null\n"
             "$view --part=1/256 pic.png part >/dev/null; $view part merged >/dev/null");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string page = fingerprint("page/tiles", Held::bytes);
    EXPECT_EQ(fingerprint("png/tiles", Held::bytes), page);
    EXPECT_EQ(fingerprint("merged/tiles", Held::bytes), page);
    EXPECT_EQ(fingerprint("ppm/tiles", Held::bytes), fingerprint("twice/tiles", Held::bytes));
}

// Under a process limit no thread can be started: the run's own thread reads,
// zooms out and encodes every tile, and the page is the one every CPU makes.
TEST_F(ViewTest, ThreadsThatCannotBeHadLeaveTheTilesToTheRunsOwnThread) {
    ASSERT_EQ(view("tessera-view -c '" + RULES + "' pic.png free >/dev/null").status, 0);
    RunOptions limited;
    limited.program_name = "tessera-view";
    limited.executable = std::filesystem::path(TESSERA_BINARY).parent_path() / "tessera-view";
    ASSERT_TRUE(hold_to_one_process(limited));
    const ToolRun run = this->run({"-c", RULES, "pic.png", "limited"}, limited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(fingerprint("limited", Held::bytes), fingerprint("free", Held::bytes));
}

TEST_F(ViewTest, RefusalsLeaveWhatIsThereAsItWas) {
    ASSERT_EQ(view("tessera-view pic.png old >/dev/null").status, 0);
    const std::string old = fingerprint("old");
    const struct {
        std::string script;
        std::string err;
    } cases[] = {
        {"mkdir out; echo mine > out/file; tessera-view pic.png out",
         "tessera-view: 'out' exists and is not a page made by tessera-view; name a new "
         "directory, or move that one away first.\n"},
        {"echo mine > out; tessera-view pic.png out",
         "tessera-view: 'out' exists and is not a page made by tessera-view; name a new "
         "directory, or move that one away first.\n"},
        {"ln -s old out; tessera-view pic.png out",
         "tessera-view: 'out' exists and is not a page made by tessera-view; name a new "
         "directory, or move that one away first.\n"},
        // A page's mark whose text is not tessera-view's.
        {"cp -r old out; echo mine > out/.tessera-view; tessera-view pic.png out",
         "tessera-view: 'out' exists and is not a page made by tessera-view; name a new "
         "directory, or move that one away first.\n"},
        // A page that holds a picture given, which replacing it would remove.
        {"cp -r old out; cp pic.png out/in.png; tessera-view out/in.png out",
         "tessera-view: 'out' holds 'out/in.png', which is given to make it; name a new "
         "directory, or move that out of it first.\n"},
        {"cp -r old out; cp pic.png out/in.png; ln -sf out/in.png in.png; tessera-view in.png "
         "out",
         "tessera-view: 'out' holds 'in.png', which is given to make it; name a new directory, "
         "or move that out of it first.\n"},
        {"tessera-view missing.png old",
         "tessera-view: Cannot read 'missing.png': No such file or directory.\n"},
        {"tessera-view grid.csv old",
         "tessera-view: Cannot read 'grid.csv' as a picture: vips knows no picture format in "
         "it.\n"},
        {"mkfifo fifo; tessera-view fifo old",
         "tessera-view: Cannot read 'fifo': not a regular file; a picture is read more than "
         "once.\n"},
        // A band that vips hands over as no RGB picture, grey PPM here.
        {stand_in_vips("[ \"$1\" = copy ] || exec vips \"$@\"\n"
                       "printf \"P5 300 200 255 \"; head -c 60000 /dev/zero") +
             "vips copy pic.png pic.tif; PATH=$PWD/fake:$PATH tessera-view pic.tif pic.png old",
         "tessera-view: Cannot read 'pic.tif' as a band: it is no 8-bit RGB picture 300 pixels "
         "wide.\n"},
        {"printf 'P6 300 200 255 ' > short.ppm; head -c 1000 /dev/zero >> short.ppm; "
         "tessera-view short.ppm old",
         "tessera-view: Cannot read 'short.ppm': it ends before its last row.\n"},
        {"vips crop pic.png narrow.png 0 0 299 200; tessera-view pic.png narrow.png old",
         "tessera-view: The bands are not of one width: 'narrow.png' is 299 pixels wide, "
         "'pic.png' 300.\n"},
        {"tessera-view -c '<default>=00FF00;1=red' pic.png old",
         "tessera-view: Invalid color in rule \"1=red\": a color is hexadecimal digits, such as "
         "FF0000 for red; give the rules the pictures were drawn with, as tessera took them.\n"},
        // vips is needed only for what is not read here.
        {"vips copy pic.png pic.tif; view=$(command -v tessera-view); PATH=/nowhere; exec -a "
         "tessera-view $view pic.png pic.tif old",
         "tessera-view: Needs vips, which is not installed; on Debian: sudo apt-get install "
         "libvips-tools.\n"},
        // Leaflet's file a FIFO: refused, never waited on.
        {"mkdir lf; cp -r \"$(dirname \"$(find /usr/share/javascript/leaflet -name leaflet.js "
         "| head -n 1)\")\"/. lf; rm lf/leaflet.js; mkfifo lf/leaflet.js\n"
         "TESSERA_VIEW_LEAFLET=$PWD/lf timeout 600 tessera-view pic.png old; status=$?\n"
         "rm -rf lf; exit $status",
         "tessera-view: Cannot read Leaflet's " + path("lf").string() +
             "/leaflet.js: not a regular file.\n"},
        {"TESSERA_VIEW_LEAFLET=/nowhere tessera-view pic.png old",
         "tessera-view: Needs Leaflet, which is not installed; on Debian: sudo apt-get "
         "install libjs-leaflet.\n"},
        {"vips copy pic.png pic.tif; view=$(command -v tessera-view); PATH=/nowhere "
         "TESSERA_VIEW_LEAFLET=/nowhere exec -a tessera-view $view pic.tif old",
         "tessera-view: Needs vips and Leaflet, which are not installed; on Debian: sudo "
         "apt-get install libvips-tools libjs-leaflet.\n"},
        // vips fails half way through a picture it reads for us.
        {stand_in_vips(R"(printf "P6 300 200 255 "; head -c 6000 /dev/zero; exit 3)") +
             "vips copy pic.png pic.tif; PATH=$PWD/fake:$PATH tessera-view pic.tif old",
         "tessera-view: Vips could not read 'pic.tif': vips ended with exit status 3.\n"},
    };
    for (const auto& [script, err] : cases) {
        const ToolRun run = view("rm -rf out fake fifo in.png pic.tif\n" + script);
        EXPECT_EQ(run.status, 1) << script;
        EXPECT_EQ(run.out, "") << script;
        EXPECT_EQ(run.err, err) << script;
        EXPECT_EQ(fingerprint("old"), old) << script;
        EXPECT_TRUE(no_new_directory_left()) << script;
    }
    EXPECT_EQ(read_file("out/file"), "");  // the last case's "out" was never made
}

TEST_F(ViewTest, APageMadeBeforeIsReplacedWholeAndOnlyItself) {
    // The old page holds a link out of it, as a user might leave one; the
    // replacement removes the link, never what it leads to.
    ASSERT_EQ(view("tessera-view pic.png page >/dev/null\n"
                   "mkdir elsewhere; echo kept > elsewhere/file\n"
                   "ln -s ../elsewhere page/tiles/0/link; echo stale > page/stale\n"
                   "chmod 750 page\n"
                   "tessera-view -c '" +
                   RULES + "' pic.png page")
                  .status,
              0);
    EXPECT_EQ(read_file("elsewhere/file"), "kept\n");
    const std::string files = tree("page");
    EXPECT_EQ(files.find("stale"), std::string::npos) << files;
    EXPECT_EQ(files.find("link"), std::string::npos) << files;
    EXPECT_NE(files.find("./tiles/1/0/1.js"), std::string::npos) << files;
    EXPECT_EQ(shell("stat -c %a page").out, "750\n") << "the rights of the page it replaced";
    EXPECT_TRUE(no_new_directory_left());
}

// As fs.protected_regular holds for files: root, or anyone, does not replace
// a page another user left in /tmp and the like, which could be a trap.
TEST_F(ViewTest, AnotherUsersPageInASharedDirectoryIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root and the user nobody, to leave another user's page";
    }
    ASSERT_EQ(view("mkdir -m 1777 shared; tessera-view pic.png shared/page >/dev/null\n"
                   "chown -R nobody shared/page")
                  .status,
              0);
    const std::string before = fingerprint("shared/page");
    const ToolRun run = view("tessera-view pic.png shared/page");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "tessera-view: 'shared/page' is a page of another user's in a shared directory; "
              "name a new directory.\n");
    EXPECT_EQ(fingerprint("shared/page"), before);
    EXPECT_EQ(shell("ls -a shared | grep -c tessera-view- || true").out, "0\n");
    // Outside a shared directory the owner's own rights decide, as for any file.
    ASSERT_EQ(view("chmod 755 shared; tessera-view pic.png shared/page").status, 0);
}

// No program tessera-view started outlives it, a SIGKILL included, which no
// handler sees: the kernel ends a stand-in vips, reading a picture that is not
// read here, that would wait ten minutes.
TEST_F(ViewTest, AKilledRunLeavesNoVipsRunning) {
    const std::string hang = std::to_string(HANG_SECONDS);
    // Each vips it starts adds its line, so that one killed as it starts
    // leaves no other's half written.
    const ToolRun run = view(
        "vips copy pic.png pic.tif\n" + stand_in_vips("echo $$ >> \"$0.pid\"; exec sleep " + hang) +
        "PATH=$PWD/fake:$PATH tessera-view pic.tif page & view=$!\n"
        "until [ -s fake/vips.pid ] || [ $SECONDS -gt " +
        hang +
        " ]; do sleep 0.05; done\n"
        "kill -KILL $view; wait $view || echo \"status $?\"\n"
        // Ended, or ended and not yet reaped by whoever took it over.
        "running() { for vips in $(cat fake/vips.pid); do\n"
        "  state=$(cut -d ' ' -f 3 /proc/$vips/stat 2>/dev/null)\n"
        "  if [ -n \"$state\" ] && [ \"$state\" != Z ]; then return 0; fi\n"
        "done; return 1; }\n"
        "while running && [ $SECONDS -lt " +
        hang +
        " ]; do sleep 0.05; done\n"
        "if running; then echo 'vips left running'; kill $(cat fake/vips.pid); fi");
    EXPECT_EQ(run.out, "status 137\n") << run.err;
}

// root's run over a user's page leaves the user's page: the new one, all of
// it, given to the old one's owner and group, so that the user may remove it.
TEST_F(ViewTest, ARootRunOverAUsersPageLeavesItTheUsers) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root and the user nobody, to replace another user's page";
    }
    const ToolRun run = view(
        "tessera-view pic.png page >/dev/null; chown -R nobody:nogroup page\n"
        "tessera-view -c '" +
        RULES +
        "' pic.png page >/dev/null\n"
        "find page ! -user nobody -o ! -group nogroup | wc -l; stat -c %a page");
    EXPECT_EQ(run.out, "0\n755\n") << run.err;
}

// A link of another user's on the way to the page, in a shared directory, is
// not followed, as tessera does not follow one to its output; the caller's
// own link there is.
TEST_F(ViewTest, AnotherUsersLinkOnThePathInASharedDirectoryIsNotFollowed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root and the user nobody, to plant another user's link";
    }
    ASSERT_EQ(view("mkdir -m 1777 shared; mkdir mine; tessera-view pic.png mine/page >/dev/null\n"
                   "echo kept > mine/page/mine.txt\n"
                   "ln -s ../mine shared/job; chown -h nobody shared/job")
                  .status,
              0);
    const std::string before = fingerprint("mine/page");
    const ToolRun run = view("tessera-view pic.png shared/job/page");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "tessera-view: Cannot make the page 'shared/job/page': cannot follow the symbolic "
              "link: Permission denied.\n");
    EXPECT_EQ(fingerprint("mine/page"), before);
    EXPECT_EQ(shell("ls -a shared mine | grep -c tessera-view- || true").out, "0\n");
    // The caller's own link is followed.
    ASSERT_EQ(view("chown -h root shared/job; tessera-view pic.png shared/job/page").status, 0);
    EXPECT_EQ(read_file("mine/page/mine.txt"), "");
}

// A directory mounted inside the old page (a bind mount, here of the same
// file system) is never emptied: before the run, the page is refused; mounted
// while the run is held stopped after it made its new directory, the old page
// steps aside whole, the mount in it left alone, and the run says what is left.
TEST_F(ViewTest, ADirectoryMountedInsideTheOldPageKeepsItsFiles) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to mount";
    }
    ASSERT_EQ(view("tessera-view pic.png page >/dev/null; mkdir page/mnt other; echo mine > "
                   "other/file")
                  .status,
              0);
    const std::string old = fingerprint("page");
    // Each case in a mount namespace of its own, so that nothing stays mounted.
    const ToolRun before = shell_in_own_mounts(
        "mount --bind other page/mnt || exit 77\n"
        "tessera-view pic.png page");
    if (before.status == 77) {
        GTEST_SKIP() << "cannot mount here: " << before.err;
    }
    EXPECT_EQ(before.status, 1);
    EXPECT_EQ(before.err,
              "tessera-view: A file system is mounted inside 'page'; name a new directory, or "
              "unmount it first.\n");
    EXPECT_EQ(read_file("other/file"), "mine\n");
    EXPECT_EQ(fingerprint("page"), old);
    EXPECT_TRUE(no_new_directory_left());

    // Held while a stand-in vips reads a picture for it, until the mount is made.
    const ToolRun during =
        shell_in_own_mounts("vips copy pic.png pic.tif\n" +
                            stand_in_vips(R"(read -r _ < "$0.release"; exec /usr/bin/vips "$@")") +
                            "mkfifo fake/vips.release\n"
                            "PATH=$PWD/fake:$PATH tessera-view pic.tif page & view=$!\n"
                            "until ls -a | grep -q \"^.tessera-view-\"; do sleep 0.01; done\n"
                            "mount --bind other page/mnt || exit 77\n"
                            "echo > fake/vips.release; status=0; wait $view || status=$?\n"
                            "echo \"status $status\"");
    EXPECT_EQ(during.out, "status 1\n") << during.err;
    EXPECT_TRUE(
        during.err.starts_with("tessera-view: The page 'page' is made, but the old one "
                               "could not be removed whole: '.tessera-view-"))
        << during.err;
    EXPECT_TRUE(during.err.ends_with("' is left beside it.\n")) << during.err;
    EXPECT_EQ(read_file("other/file"), "mine\n");
    EXPECT_NE(tree("page").find("Made by tessera-view"), std::string::npos);
}

// A file system that fills up while the tiles are written is told as the
// system tells it, once, and nothing of the run stays there.
TEST_F(ViewTest, AFullDiskWhileTilingIsToldAsAFullDisk) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to mount";
    }
    const ToolRun made = view(
        "head -c $((1000 * 1000 * 3)) /dev/urandom > noise.raw\n"
        "vips rawload noise.raw noise.png 1000 1000 3; rm noise.raw; mkdir small");
    ASSERT_EQ(made.status, 0) << made.err;
    const ToolRun run = shell_in_own_mounts(
        "mount -t tmpfs -o size=300k tmpfs small || exit 77\n"
        "status=0; tessera-view noise.png small/page || status=$?\n"
        "ls -A small; exit $status");
    if (run.status == 77) {
        GTEST_SKIP() << "cannot mount here: " << run.err;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tessera-view: Cannot write the tiles: No space left on device.\n");
    EXPECT_EQ(run.out, "");  // nothing left in it

    // A part of one color: its tiles are small, and its strip's own write is
    // what fills the disk.
    const ToolRun part = shell_in_own_mounts(
        "vips black band.png 2000 256\n"
        "mount -t tmpfs -o size=300k tmpfs small || exit 77\n"
        "status=0; tessera-view --part=1/256 band.png small/part || status=$?\n"
        "ls -A small; exit $status");
    EXPECT_EQ(part.status, 1);
    EXPECT_EQ(part.err, "tessera-view: Cannot write the part's strip: No space left on device.\n");
    EXPECT_EQ(part.out, "");
}

// Zoomed out, the page shows what most of the cells under each pixel hold: a
// grid with one column in four of another key looks like the other three
// (sampling one pixel in four shows only that column); and a grid of noise
// of odd sides, every pixel of every level as worked out above.
TEST_F(ViewTest, ZoomedOutEachPixelHasTheColorMostOfItsCellsHold) {
    std::mt19937 random(11);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same grid every run
    const struct {
        const char* name;
        int width;
        int height;
        std::function<char(int, int)> key;
    } cases[] = {
        {"stripes", 1024, 1024, [](int x, int) { return x % 4 == 0 ? '1' : '2'; }},
        {"noise", 700, 517, [&](int, int) { return "12345"[random() % 5]; }},
    };
    for (const auto& [name, width, height, key] : cases) {
        SCOPED_TRACE(name);
        std::string grid(width - 1, ',');
        for (int y = 0; y < height; ++y) {
            grid += '\n';
            for (int x = 0; x < width; ++x) {
                if (x > 0) {
                    grid += ',';
                }
                grid += key(x, y);
            }
        }
        write_file("levels.csv", grid);
        ASSERT_EQ(view("rm -rf levels; tessera levels.csv -o levels.png -c "
                       "'<default>=0;1=1E88E5;2=7CB342;3=FDD835;4=E53935;5=8E24AA' >/dev/null; "
                       "tessera-view levels.png levels >/dev/null")
                      .status,
                  0);
        const std::optional<DecodedPicture> picture = load_picture("levels.png");
        ASSERT_TRUE(picture.has_value());
        Level level{picture->rows,
                    std::vector(picture->rows.size(), std::vector<std::uint64_t>(width, 1))};
        int zoom = native_zoom_of(width, height);
        for (--zoom; zoom >= 0; --zoom) {
            level = level_above(level);
            const std::size_t rows = level.colors.size();
            const std::size_t columns = level.colors[0].size();
            for (std::size_t top = 0; top < rows; top += 256) {
                for (std::size_t left = 0; left < columns; left += 256) {
                    const std::string tile = "levels/tiles/" + std::to_string(zoom) + "/" +
                                             std::to_string(top / 256) + "/" +
                                             std::to_string(left / 256) + ".png";
                    const std::optional<DecodedPicture> tiled = load_picture(tile);
                    ASSERT_TRUE(tiled.has_value()) << tile;
                    for (std::size_t y = top; y < std::min(rows, top + 256); ++y) {
                        for (std::size_t x = left; x < std::min(columns, left + 256); ++x) {
                            ASSERT_EQ(tiled->rows[y - top][x - left], level.colors[y][x])
                                << "level " << zoom << ", pixel " << x << ", " << y;
                        }
                    }
                }
            }
            if (std::string(name) == "stripes" && zoom == 0) {
                EXPECT_EQ(level.colors[0][0], 0x7CB342U);  // the three columns' key
            }
        }
    }
    EXPECT_FALSE(std::filesystem::exists(path("levels/tiles/vips-properties.xml")));
}

// A picture cut short, which could be tiled with black rows where its end is
// missing, is refused, and the old page stays.
TEST_F(ViewTest, APictureCutShortIsRefused) {
    ASSERT_EQ(view("tessera-view pic.png page >/dev/null").status, 0);
    const std::string old = fingerprint("page");
    const ToolRun run = view(
        "head -c $(( $(stat -c %s pic.png) / 2 )) pic.png > cut.png; tessera-view cut.png page");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tessera-view: Cannot read 'cut.png': it ends before its last row.\n");
    EXPECT_EQ(fingerprint("page"), old);
    EXPECT_TRUE(no_new_directory_left());
}

// The key scripts made so far in the page being made: those of its deepest
// level in the hidden directory beside `page`; and how many that level holds.
struct KeyScripts {
    std::size_t made = 0;
    std::size_t tiles = 0;
};

KeyScripts count_key_scripts(const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    KeyScripts counted;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        if (!entry.path().filename().string().starts_with(".tessera-view-")) {
            continue;
        }
        int deepest = -1;
        for (const auto& level : fs::directory_iterator(entry.path() / "tiles", error)) {
            deepest = std::max(deepest, static_cast<int>(std::strtol(
                                            level.path().filename().c_str(), nullptr, 10)));
        }
        const fs::path level = entry.path() / "tiles" / std::to_string(deepest);
        for (auto file = fs::recursive_directory_iterator(level, error);
             !error && file != fs::recursive_directory_iterator(); file.increment(error)) {
            const std::string name = file->path().filename();
            counted.made += name.ends_with(".js") ? 1 : 0;
            counted.tiles += name.ends_with(".png") ? 1 : 0;
        }
    }
    return counted;
}

// Runs tessera-view with `words`, stops it (SIGSTOP) once `ready` holds of
// what its deepest level holds so far (or it ended), and sends SIGTERM into it
// stopped, so that the signal lands there however fast the run goes; what the
// level held then in `when_stopped`.
ToolRun ViewTest::stopped_then_ended(const std::vector<std::string>& words,
                                     const std::function<bool(const KeyScripts&)>& ready,
                                     KeyScripts& when_stopped) const {
    RunOptions options;
    options.executable = std::filesystem::path(TESSERA_BINARY).parent_path() / "tessera-view";
    options.program_name = "tessera-view";
    options.timeout_seconds = HANG_SECONDS;
    options.while_running = [&](pid_t view) {
        wait_until([&] { return ready(count_key_scripts(path(""))) || has_ended(view); });
        kill(view, SIGSTOP);
        wait_until([&] { return is_stopped(view) || has_ended(view); });
        when_stopped = count_key_scripts(path(""));
        kill(view, SIGTERM);
        kill(view, SIGCONT);
    };
    return run(words, options);
}

// A stop signal while the key scripts are made leaves the old page whole. The
// run is stopped (SIGSTOP) once the first script is there, and the signal sent
// into it stopped, so that the signal lands among them however fast they go;
// where they were all made before the stop, again on a picture four times as
// large. A picture of noise: large tiles, whose scripts take a while.
TEST_F(ViewTest, AStopSignalDuringTheKeyScriptsLeavesTheOldPage) {
    KeyScripts when_stopped;
    for (int side = 4096; side <= 16384; side *= 2) {
        SCOPED_TRACE(side);
        std::string script = "side=" + std::to_string(side) + "\n";
        script +=
            "rm -rf page; head -c $((side * side * 3)) /dev/urandom > noise.raw\n"
            "vips rawload noise.raw noise.png $side $side 3; rm noise.raw\n"
            "tessera-view -c '";
        script += RULES;
        script += "' noise.png page >/dev/null";
        ASSERT_EQ(view(script).status, 0);
        const std::string old = fingerprint("page");
        const ToolRun run = stopped_then_ended(
            {"-c", RULES, "noise.png", "page"},
            [](const KeyScripts& made) { return made.made > 0; }, when_stopped);
        EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
        EXPECT_TRUE(no_new_directory_left());
        const std::string after = fingerprint("page");
        if (when_stopped.made > 0 && when_stopped.made < when_stopped.tiles) {
            EXPECT_EQ(after, old) << when_stopped.made << " of " << when_stopped.tiles;
            return;
        }
        // Stopped after the last script: the old page, or the new one whole.
        EXPECT_TRUE(after == old || tree("page").find(".js") != std::string::npos);
    }
    ADD_FAILURE() << "never stopped among the key scripts: " << when_stopped.made << " of "
                  << when_stopped.tiles;
}

// A stop signal while the tiles are written, on every CPU, leaves the old page
// whole, and the run ends by it with nothing of its own left: it is stopped
// (SIGSTOP) once its deepest level's first tile is there, and the signal sent
// into it stopped; where every tile was made before the stop, again on a
// picture four times as large.
TEST_F(ViewTest, AStopSignalWhileTheTilesAreWrittenLeavesTheOldPage) {
    KeyScripts when_stopped;
    for (int side = 4096; side <= 16384; side *= 2) {
        SCOPED_TRACE(side);
        ASSERT_EQ(view("rm -rf page; side=" + std::to_string(side) +
                       "; head -c $((side * side * 3)) /dev/urandom > noise.raw\n"
                       "vips rawload noise.raw noise.png $side $side 3; rm noise.raw\n"
                       "tessera-view noise.png page >/dev/null")
                      .status,
                  0);
        const std::string old = fingerprint("page");
        const std::size_t tiles = static_cast<std::size_t>(side / 256) * (side / 256);
        const ToolRun run = stopped_then_ended(
            {"noise.png", "page"}, [](const KeyScripts& made) { return made.tiles > 0; },
            when_stopped);
        EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(no_new_directory_left());
        EXPECT_EQ(fingerprint("page"), old);
        if (when_stopped.tiles > 0 && when_stopped.tiles < tiles) {
            return;
        }
    }
    ADD_FAILURE() << "never stopped among the tiles: " << when_stopped.tiles;
}

// The directories of the tiles of the 300 x 200 picture, made after the
// hidden directory: tiles, and each level's and its row's.
constexpr int TILE_DIRECTORIES = 5;

// A signal at each later moment of a run (the page's files, the commit before
// the exchange, the exchange itself), sent while strace holds the run stopped
// as it enters that call on its first thread: before the exchange the old page
// stays whole; once the exchange is under way, the new page stands whole.
TEST_F(ViewTest, ASignalAtEachStepLeavesTheOldPageOrTheNewOneWhole) {
    if (strace_missing()) {
        GTEST_SKIP() << "needs strace (Debian's strace) to hold the run back";
    }
    ASSERT_TRUE(old_page_and_new());
    const std::string made = timeless_fingerprint("new");
    const struct {
        StopAt at;
        const char* step;
        bool new_page;
    } cases[] = {
        {{"mkdirat", 2, false}, "the tiles", false},
        {{"mkdirat", 2 + TILE_DIRECTORIES, false}, "the page's files", false},
        {{"syncfs", 1, false}, "the commit", false},
        // after the rename that found a page there
        {{"renameat2", 2, false}, "the exchange", true},
    };
    for (const auto& [at, step, new_page] : cases) {
        SCOPED_TRACE(step);
        const std::string old = fingerprint("page");
        ASSERT_NE(timeless_fingerprint("page"), made);
        const ToolRun run = stopped_at(at, {"tessera-view", "-c", RULES, "pic.png", "page"},
                                       [](pid_t view) { kill(view, SIGTERM); });
        if (run.err.find("ptrace") != std::string::npos) {
            GTEST_SKIP() << "strace cannot trace here: " << run.err;
        }
        EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
        EXPECT_EQ(run.out, "");
        if (new_page) {
            EXPECT_EQ(timeless_fingerprint("page"), made);
        } else {
            EXPECT_EQ(fingerprint("page"), old);
        }
        EXPECT_TRUE(no_new_directory_left());
        ASSERT_EQ(view("rm -rf page && tessera-view pic.png page >/dev/null").status, 0);
    }
}

// Where the file system has no exchange (made to say so here: EINVAL), the old
// page steps aside before the new one takes the name; a run killed between the
// two leaves no page at the name, and the next run on it finds the old page
// where it stepped aside, puts it back and replaces it as any page.
TEST_F(ViewTest, APageLeftAsideByAKilledRunIsTakenBackByTheNext) {
    if (strace_missing()) {
        GTEST_SKIP() << "needs strace (Debian's strace) to hold the run back";
    }
    ASSERT_TRUE(old_page_and_new());
    const auto aside = [&] {
        return std::ranges::count_if(listing(), [](const std::string& name) {
            return name.starts_with(".tessera-view-old-");
        });
    };
    const ToolRun killed = stopped_at({"renameat", 1, false, "renameat2:error=EINVAL:when=2"},
                                      {"tessera-view", "-c", RULES, "pic.png", "page"},
                                      [](pid_t view) { kill(view, SIGKILL); });
    if (killed.err.find("ptrace") != std::string::npos) {
        GTEST_SKIP() << "strace cannot trace here: " << killed.err;
    }
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    ASSERT_FALSE(std::filesystem::exists(path("page")));
    ASSERT_EQ(aside(), 1);

    const ToolRun next = view("tessera-view -c '" + RULES + "' pic.png page");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(aside(), 0);
    EXPECT_EQ(timeless_fingerprint("page"), timeless_fingerprint("new"));
}

// A stand-in vips waits on a FIFO that only a releaser writes to, long after
// the run should have ended it, so that one that ended by itself shows a run
// that waited for its end. ThreadSanitizer runs a handler only once the call it
// came in (the read of a band, the wait for vips) returns: there the release
// comes soon, and is what ends the run.
#ifdef TESSERA_SANITIZED
constexpr unsigned RELEASED_AFTER_SECONDS = 10;
constexpr bool ENDS_VIPS_ITSELF = false;
#else
constexpr unsigned RELEASED_AFTER_SECONDS = HANG_SECONDS;
constexpr bool ENDS_VIPS_ITSELF = true;
#endif

TEST_F(ViewTest, AStopSignalLeavesTheOldPageAndEndsVipsToo) {
    ASSERT_EQ(view("tessera-view pic.png page >/dev/null").status, 0);
    const std::string old = fingerprint("page");
    const struct {
        const char* name;
        int number;
    } signals[] = {{"TERM", 15}, {"INT", 2}, {"HUP", 1}};
    ASSERT_EQ(view("vips copy pic.png pic.tif").status, 0);
    // From one picture that vips reads for it, and from bands of it.
    for (const std::string pictures : {"pic.tif", "pic.tif pic.tif"}) {
        // The one vips that reads a band.
        const std::string started = "1";
        for (const auto& [signal, number] : signals) {
            // Job control on, so that the background run is not started with
            // SIGINT ignored, and the releaser is a group of its own to end.
            std::string script = "set -m; rm -rf fake\n";
            script += stand_in_vips(
                R"(echo $$ >> "$0.pid"; read -r _ < "$0.release"; echo $$ >> "$0.ended")");
            script += "mkfifo fake/vips.release\n";
            script += "PATH=$PWD/fake:$PATH tessera-view " + pictures + " page & view=$!\n";
            script += "(sleep " + std::to_string(RELEASED_AFTER_SECONDS) +
                      "; for i in 1 2; do echo > fake/vips.release; done) & releaser=$!\n";
            script += "until [ \"$(cat fake/vips.pid 2>/dev/null | wc -l)\" = " + started +
                      " ] || [ $SECONDS -gt " + std::to_string(HANG_SECONDS) +
                      " ]; do sleep 0.05; done\n";
            script += "ls -a | grep -c '^.tessera-view-' || true\n";
            script += "kill -" + std::string(signal) +
                      " $view; status=0; wait $view || status=$?\n"
                      "echo \"status $status\"\n"
                      "kill -- -$releaser 2>/dev/null; wait $releaser\n";
            if (ENDS_VIPS_ITSELF) {  // ended by tessera-view, not by waiting for vips to end
                script += "[ ! -s fake/vips.ended ] || echo 'ended only when vips did'\n";
            }
            // tessera-view has waited for its programs before it ends.
            script +=
                "for vips in $(cat fake/vips.pid); do\n"
                "  kill -0 $vips 2>/dev/null && echo 'vips left running'\n"
                "done; true";
            const ToolRun run = view(script);
            EXPECT_EQ(run.out, "1\nstatus " + std::to_string(128 + number) + "\n")
                << pictures << ", " << signal << ": " << run.err;
            EXPECT_EQ(fingerprint("page"), old) << signal;
            EXPECT_TRUE(no_new_directory_left()) << signal;
        }
    }
}

}  // namespace
