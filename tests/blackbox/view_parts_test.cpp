// tessera-view's parts: each band's share of the page, made where the band is
// drawn, and the merge that makes the page of them, held to the page of the
// whole picture byte for byte; and the parts it refuses, with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "blackbox/tool.h"

namespace {

const std::string RULES = "<default>=000000;a=FF0000;b=00FF00;c=0000FF;d=FFFF00";

class ViewPartsTest : public Blackbox {
  protected:
    // 576 x 1300 cells: a right column of 64 pixels, a short last band
    // whatever the cut; a column in four of one key, patches of others.
    void SetUp() override {
        Blackbox::SetUp();
        const auto key = [](int row, int column) {
            if (column % 4 == 0) {
                return "a";
            }
            if ((row / 37 + column / 53) % 3 == 0) {
                return "b";
            }
            return (row * 31 + column * 17) % 11 == 0 ? "c" : "d";
        };
        std::string grid(575, ',');
        for (int row = 0; row < 1300; ++row) {
            grid += '\n';
            for (int column = 0; column < 576; ++column) {
                grid += column > 0 ? "," : "";
                grid += key(row, column);
            }
        }
        write_file("grid.csv", grid);
        ASSERT_EQ(shell("tessera grid.csv -o whole.png -c '" + RULES + "' >/dev/null").status, 0);
    }

    // Bands of `rows` rows, drawn as the README's bands recipe draws them,
    // and the part of each: part-1, part-2, ...; their number.
    [[nodiscard]] int make_parts(int rows) const {
        const ToolRun run = shell(
            "rm -rf band-* part-*\n"
            "bands=$(( (1300 + " +
            std::to_string(rows) + " - 1) / " + std::to_string(rows) +
            " ))\n"
            "for i in $(seq 1 $bands); do\n"
            "  { head -n 1 grid.csv | tr -d '\\n'\n"
            "    tail -n +2 grid.csv | sed -n \"$(( (i - 1) * " +
            std::to_string(rows) + " + 1 )),$(( i * " + std::to_string(rows) +
            " ))p\" | awk '{ printf \"\\n%s\", $0 }'\n"
            "  } > band-$i.csv\n"
            "  tessera band-$i.csv -o band-$i.png -c '" +
            RULES +
            "' >/dev/null\n"
            "  tessera-view --part=$i/" +
            std::to_string(rows) +
            " band-$i.png part-$i >/dev/null\n"
            "done\n"
            "echo $bands");
        EXPECT_EQ(run.status, 0) << run.err;
        return std::stoi(run.out);
    }

    [[nodiscard]] static std::string parts(int count) {
        std::string words;
        for (int i = 1; i <= count; ++i) {
            words += " part-" + std::to_string(i);
        }
        return words;
    }

    // Every file under `directory`/tiles with its bytes' sum.
    [[nodiscard]] std::string tiles(const std::string& directory) const {
        return shell("cd " + directory + "/tiles && find . -type f | LC_ALL=C sort | xargs md5sum")
            .out;
    }
    // Every file under `directory`, for what must not change.
    [[nodiscard]] std::string fingerprint(const std::string& directory) const {
        return shell("cd " + directory +
                     " && find . | LC_ALL=C sort && find . -type f | "
                     "LC_ALL=C sort | xargs md5sum")
            .out;
    }
};

TEST_F(ViewPartsTest, PartsOfAnyCutMergeIntoThePageOfTheWholePictureByteForByte) {
    ASSERT_EQ(shell("tessera-view -c '" + RULES +
                    "' whole.png whole-keys >/dev/null && "
                    "tessera-view whole.png whole-plain >/dev/null")
                  .status,
              0);
    const std::string with_keys = tiles("whole-keys");
    const std::string plain = tiles("whole-plain");
    ASSERT_NE(with_keys.find("/0.js"), std::string::npos);
    // Bands of 256 to 4096 rows: no level of the parts' own above the native
    // one, some, and more than the picture has (its native zoom is 3).
    for (const int rows : {256, 512, 1024, 4096}) {
        SCOPED_TRACE(rows);
        int count = make_parts(rows);
        const ToolRun merged = shell("tessera-view -c '" + RULES + "'" + parts(count) + " page");
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.out, "page/index.html\n");
        EXPECT_EQ(tiles("page"), with_keys);
        EXPECT_NE(shell("cat page/picture.js").out.find("\"height\": 1300"), std::string::npos);
        count = make_parts(rows);
        ASSERT_EQ(shell("rm -rf page && tessera-view" + parts(count) + " page >/dev/null").status,
                  0);
        EXPECT_EQ(tiles("page"), plain);
        ASSERT_EQ(shell("rm -rf page").status, 0);
    }
}

TEST_F(ViewPartsTest, PartsThatDoNotFitTogetherAreRefusedAndNothingIsWritten) {
    ASSERT_EQ(make_parts(512), 3);
    // A second band of another width, of bands of another height, one short, and
    // one tiled by another vips (as its facts say).
    ASSERT_EQ(shell("cut -d, -f1-300 band-1.csv | head -c -1 > narrow.csv && "
                    "tessera narrow.csv -o narrow.png -c '" +
                    RULES +
                    "' >/dev/null && "
                    "tessera-view --part=2/512 narrow.png narrow-part >/dev/null && "
                    "tessera-view --part=2/1024 band-2.png other-rows >/dev/null && "
                    "tessera-view --part=2/512 band-3.png short-second >/dev/null && "
                    "tessera-view --part=2/512 band-2.png other-vips >/dev/null && "
                    "sed -i 's/^vips .*/vips vips-0.1/' other-vips/part && "
                    "tessera-view whole.png page >/dev/null")
                  .status,
              0);
    const std::string before = fingerprint(".");
    const std::string printed = shell("vips --version").out;
    const std::string vips_version = printed.substr(0, printed.find('\n'));
    const struct {
        std::string words;
        std::string err;
    } refused[] = {
        {"part-2 part-1 part-3 new",
         "the parts do not fit together: 'part-2' is band 2, where band 1 comes; give every "
         "part, in order"},
        {"part-1 part-3 new",
         "the parts do not fit together: 'part-3' is band 3, where band 2 comes; give every "
         "part, in order"},
        {"part-1 narrow-part new",
         "the parts do not fit together: 'narrow-part' is 300 pixels wide, 'part-1' 576"},
        {"part-1 other-rows new",
         "the parts do not fit together: 'other-rows' is of a grid cut every 1024 rows, "
         "'part-1' of one cut every 512"},
        {"part-1 short-second part-3 new",
         "the parts do not fit together: 'short-second' is 276 rows high, but only the last "
         "band may be shorter than 512"},
        {"part-1 other-vips new",
         "the parts do not fit together: 'other-vips' was tiled by another vips or with other "
         "options (vips-0.1; this is " +
             vips_version + ")"},
        {"part-1 whole.png new",
         "cannot merge 'whole.png': it is no part made by tessera-view --part; pictures and "
         "parts do not mix"},
        {"page new", "cannot read 'page': not a regular file; a picture is read more than once"},
        {"part-1 part-2 part-3 narrow-part",
         "'narrow-part' exists and is not a page made by tessera-view; name a new directory, or "
         "move that one away first"},
        {"--part=1/512 band-1.png page",
         "'page' exists and is not a part made by tessera-view; name a new directory, or move "
         "that one away first"},
        {"--part=1/256 band-1.png new", "'band-1.png' is 512 rows high, more than a band of 256"},
    };
    for (const auto& [words, err] : refused) {
        const ToolRun run = shell("tessera-view " + words);
        EXPECT_EQ(run.status, 1) << words;
        EXPECT_EQ(run.out, "") << words;
        EXPECT_EQ(run.err, "tessera-view: " + err + ".\n") << words;
    }
    EXPECT_EQ(fingerprint("."), before);
    // A part is merged once: its tiles are the page's then.
    ASSERT_EQ(shell("tessera-view part-1 part-2 part-3 new >/dev/null").status, 0);
    EXPECT_EQ(shell("tessera-view part-1 part-2 part-3 again").err,
              "tessera-view: cannot merge 'part-1': it holds no tiles; a part is merged once, "
              "its tiles moved into the page.\n");

    const struct {
        std::string words;
        std::string err;
    } bad_lines[] = {
        {"--part=1/500 band-1.png x",
         "--part: <rows> is a multiple of 256, so that each band's tiles are whole; 500 is not: "
         "256 and 512 are the nearest"},
        {"--part=1/100 band-1.png x",
         "--part: <rows> is a multiple of 256, so that each band's tiles are whole; 100 is not: "
         "256 is the nearest"},
        {"--part=0/512 band-1.png x",
         "--part takes <i>/<rows>, band <i> (from 1) of a grid cut every <rows> rows, such as "
         "3/2048, not '0/512'"},
        {"--part=2 band-1.png x",
         "--part takes <i>/<rows>, band <i> (from 1) of a grid cut every <rows> rows, such as "
         "3/2048, not '2'"},
        {"--part=1/512 band-1.png band-2.png x",
         "with --part, name one picture, a band, and the directory for its part"},
    };
    for (const auto& [words, err] : bad_lines) {
        const ToolRun run = shell("tessera-view " + words);
        EXPECT_EQ(run.status, 1) << words;
        EXPECT_EQ(run.err,
                  "tessera-view: " + err + "\nTry 'tessera-view --help' for more information.\n")
            << words;
    }
    EXPECT_EQ(shell("ls -d x 2>/dev/null").out, "");
}

// The README's blocks as they stand, but for ROWS, on this machine and
// through GNU parallel's machinery for others (":" is this one).
TEST_F(ViewPartsTest, TheReadmesPartsMakeThePageOfTheWholePicture) {
    std::filesystem::create_directory(path(".parallel"));
    write_file(".parallel/will-cite", "");
    ASSERT_EQ(shell("tessera-view -c '" + RULES + "' whole.png whole-page >/dev/null").status, 0);
    const std::string expected = tiles("whole-page");
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const std::string parts_block =
        replaced(replaced(readme_block("<!-- parts: "), "ROWS=2048", "ROWS=256"), "RULES=\"",
                 "RULES=\"" + RULES + ";");
    const ToolRun local = shell(parts_block);
    ASSERT_EQ(local.status, 0) << local.err;
    EXPECT_EQ(local.out, "page/index.html\n");
    EXPECT_EQ(tiles("page"), expected);
    EXPECT_EQ(shell("ls -d part-* band-* 2>/dev/null | wc -l").out, "6\n");  // the parts alone

    const std::string across =
        replaced(readme_block("<!-- parts across machines"), "host1,host2", ":");
    // The local block's settings, then these lines in place of its last two.
    const ToolRun remote = shell(
        "rm -rf page\n" + parts_block.substr(0, parts_block.find("parallel --pipe")) + across);
    ASSERT_EQ(remote.status, 0) << remote.err;
    EXPECT_EQ(tiles("page"), expected);
    EXPECT_EQ(shell("ls part-*.tar 2>/dev/null | wc -l").out, "0\n");
}

}  // namespace
