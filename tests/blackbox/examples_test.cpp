#include "tool.h"

namespace {

// The README and the guide show these pictures; they must be what the tool writes today
// (`./dev examples` makes them anew).
TEST_F(Blackbox, ExamplePicturesAreWhatTheToolWrites) {
    for (const std::string name : {"land-use", "level", "life"}) {
        SCOPED_TRACE(name);
        const std::string example = std::string(TESSERA_EXAMPLES) + "/" + name;
        const ToolRun run = this->run(
            {example + ".csv", "-o", "out.png", "-c", read_whole_file(example + ".rules")});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::optional<DecodedPicture> written = load_picture("out.png");
        const std::optional<DecodedPicture> shown = load_picture_file(example + ".png");
        ASSERT_TRUE(written.has_value());
        ASSERT_TRUE(shown.has_value());
        EXPECT_TRUE(written->rows == shown->rows);
    }
}

// The README's first picture, drawn with the rule text tessera-rules writes.
TEST_F(Blackbox, TheFirstRuleTextsPictureIsWhatTheToolsWrite) {
    const std::string example = std::string(TESSERA_EXAMPLES) + "/land-use";
    const ToolRun run = shell("tessera " + example + ".csv -o out.png -c \"$(tessera-rules " +
                              example + ".csv)\" >/dev/null");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<DecodedPicture> written = load_picture("out.png");
    const std::optional<DecodedPicture> shown = load_picture_file(example + "-first.png");
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(written->rows == shown->rows);
}

}  // namespace
