// tessera-view's parts: each band's share of the page, made where the band is
// drawn, and the merge that makes the page of them, held to the page of the
// whole picture byte for byte; and the parts it refuses, with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "blackbox/view_parts.h"

namespace {

const std::string& RULES = PART_RULES;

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
        // The legend, its shares and what each zoom hides, the whole picture's.
        EXPECT_EQ(shell("grep -v '\"title\"' page/picture.js").out,
                  shell("grep -v '\"title\"' whole-keys/picture.js").out);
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
    // one tiled by another encoder (as its facts say).
    ASSERT_EQ(shell("cut -d, -f1-300 band-1.csv | head -c -1 > narrow.csv && "
                    "tessera narrow.csv -o narrow.png -c '" +
                    RULES +
                    "' >/dev/null && "
                    "tessera-view --part=2/512 narrow.png narrow-part >/dev/null && "
                    "tessera-view --part=2/1024 band-2.png other-rows >/dev/null && "
                    "tessera-view --part=2/512 band-3.png short-second >/dev/null && "
                    "tessera-view --part=2/512 band-2.png other-encoder >/dev/null && "
                    "sed -i 's/^encoder .*/encoder libpng 0.1/' other-encoder/part && "
                    "tessera-view whole.png page >/dev/null && cp -a part-1 page/")
                  .status,
              0);
    const std::string before = fingerprint(".");
    const std::string encoder = read_file("part-1/part");
    const std::size_t from = encoder.find("\nencoder ") + 9;
    const std::string this_encoder = encoder.substr(from, encoder.find('\n', from) - from);
    const struct {
        std::string words;
        std::string err;
    } refused[] = {
        {"part-2 part-1 part-3 new",
         "The parts do not fit together: 'part-2' is band 2, where band 1 comes; give every "
         "part, in order"},
        {"part-1 part-3 new",
         "The parts do not fit together: 'part-3' is band 3, where band 2 comes; give every "
         "part, in order"},
        {"part-1 narrow-part new",
         "The parts do not fit together: 'narrow-part' is 300 pixels wide, 'part-1' 576"},
        {"part-1 other-rows new",
         "The parts do not fit together: 'other-rows' is of a grid cut every 1024 rows, "
         "'part-1' of one cut every 512"},
        {"part-1 short-second part-3 new",
         "The parts do not fit together: 'short-second' is 276 rows high, but only the last "
         "band may be shorter than 512"},
        {"part-1 other-encoder new",
         "The parts do not fit together: 'other-encoder' was tiled by another encoder or with "
         "other options (libpng 0.1; this is " +
             this_encoder + ")"},
        {"part-1 whole.png new",
         "Cannot merge 'whole.png': it is no part made by tessera-view --part; pictures and "
         "parts do not mix"},
        {"page new", "Cannot read 'page': not a regular file; a picture is read more than once"},
        {"page/part-1 part-2 part-3 page",
         "'page' holds 'page/part-1', which is given to make it; name a new directory, or move "
         "that out of it first"},
        {"part-1 part-2 part-3 part-2/tiles/0/page",
         "Cannot make the page 'part-2/tiles/0/page' inside 'part-2', which is given to make "
         "it; name a directory outside it"},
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
         "With --part, name one picture, a band, and the directory for its part"},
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

// The guide's blocks as they stand, but for ROWS, on this machine and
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
    EXPECT_EQ(shell("ls -d part-* grid-* 2>/dev/null | wc -l").out, "6\n");  // the parts alone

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
