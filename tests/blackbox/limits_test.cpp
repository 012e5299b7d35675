#include <filesystem>
#include <regex>
#include <string>

#include "tool.h"

namespace {

// A picture of `width` x `height` from a few bytes of text: the width line,
// then rows of one empty cell, which take the default color.
std::string flat_grid(std::size_t width, std::size_t height) {
    return std::string(width - 1, ',') + std::string(height, '\n');
}

class MemoryGroupTest : public Blackbox {
  protected:
    void SetUp() override {
        Blackbox::SetUp();
#ifdef TESSERA_SANITIZED
        GTEST_SKIP() << "a sanitizer's shadow memory would count in the group";
#endif
        if (!group_.made()) {
            GTEST_SKIP() << "no memory group can be made: " << group_.why();
        }
    }

    // Limits the group to `megabytes` (the kernel's OOM killer ends what goes past).
    void limit(unsigned megabytes) const {
        ASSERT_TRUE(group_.set(group_.unified() ? "memory.max" : "memory.limit_in_bytes",
                               std::to_string(megabytes) + "M"));
    }

    // Runs `command` in a shell inside the group, with the tool on its PATH.
    [[nodiscard]] ToolRun in_group(const std::string& command) const {
        RunOptions options;
        options.executable = "/bin/sh";
        options.timeout_seconds = HANG_SECONDS;
        return run({"-c", group_.enter() + " && " + command, RULES}, options);
    }

    ControlGroup group_{"memory"};
};

// WebP's and JPEG 2000's writers take several times the picture's memory: a
// group that holds the picture but not its save refuses it instead of the
// kernel killing the run.
TEST_F(MemoryGroupTest, ASaveThatCannotFitIsRefusedNotKilled) {
    limit(300);
    write_file("in.csv", flat_grid(5000, 5000));
    struct Case {
        const char* output;
        const char* format;
        const char* need;
    };
    for (const Case c : {Case{"out.webp", "WebP", "475.0 MB"}, Case{"out.jp2", "JP2", "650.0 MB"},
                         Case{"out.j2k", "J2K", "650.0 MB"}}) {
        SCOPED_TRACE(c.output);
        const ToolRun run =
            in_group(std::string("exec tessera in.csv -o ") + c.output + " -c \"$0\"");
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(ECHO, run.out));
        const std::regex message(
            std::string("Cannot make a picture of 5000 x 5000 pixels: saving it as ") + c.format +
            " needs " + c.need + "; [0-9.]+ MB are available\\.\n" + COULD_NOT_SAVE);
        EXPECT_TRUE(std::regex_match(run.err, message)) << run.err;
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"in.csv"});
}

// File cache the group filled just before (here a file written inside it) is
// taken back by the kernel as the picture needs memory: it is no use to count.
TEST_F(MemoryGroupTest, CacheTheKernelCanReclaimCountsAsAvailable) {
    limit(200);
    write_file("in.csv", flat_grid(6400, 6400));  // 123 MB of pixels
    const ToolRun run = in_group(
        "head -c 150000000 /dev/zero > filler && exec tessera in.csv -o out.bmp -c \"$0\"");
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_bytes("", run.err));
    const std::optional<DecodedPicture> picture = load_picture("out.bmp");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->rows.size(), 6400U);
    EXPECT_EQ(picture->rows[0][0], GREEN);
}

}  // namespace
