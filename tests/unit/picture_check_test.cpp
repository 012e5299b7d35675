#include <FreeImage.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "cli/picture_check.h"
#include "cli/status_line.h"
#include "format_of.h"
#include "reason_of.h"
#include "render/memory_available.h"

namespace {

TEST(PictureCheck, NamesWhatIsNeededAndWhatIsAvailable) {
    // Scan lines of 1 pixel take 4 bytes, of 10000 pixels 30000.
    EXPECT_EQ(reason_of(check_memory({1, 250}, 1000)), "");
    EXPECT_EQ(reason_of(check_memory({1, 375}, 999)), "it needs 1.5 KB; 999 bytes are available");
    EXPECT_EQ(reason_of(check_memory({10000, 800000}, 20'100'000'000)),
              "it needs 24.0 GB; 20.1 GB are available");
    EXPECT_EQ(reason_of(check_memory({178956970, INT_MAX}, 0)),
              "it needs 1.2 EB; 0 bytes are available");
    // The save's own memory counts where the format's writer takes much.
    struct Case {
        const char* output;
        std::string why;  // at 5000 x 5000 with 250 MB
    };
    const Case cases[] = {
        {"a.webp", "saving it as WebP needs 475.0 MB; 250.0 MB are available"},
        {"a.jp2", "saving it as JP2 needs 650.0 MB; 250.0 MB are available"},
        {"a.J2K", "saving it as J2K needs 650.0 MB; 250.0 MB are available"},
        {"a.jng", ""},  // 75 MB and a quarter more
        {"a.png", ""},
        {"a.bmp", ""},
    };
    FreeImage_Initialise(TRUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(
            reason_of(check_memory({5000, 5000}, 250'000'000, save_memory(format_of(c.output)))),
            c.why);
    }
    EXPECT_EQ(reason_of(check_memory({5000, 5000}, 100'000'000, save_memory(format_of("a.jng")))),
              "saving it as JNG needs 106.2 MB; 100.0 MB are available");
    FreeImage_DeInitialise();
    // Through a pipe the rows read so far are the least the picture needs.
    const Expected<void> so_far = check_memory({2, 1000, false, true}, 10);
    ASSERT_FALSE(so_far);
    EXPECT_EQ(so_far.error().subject, "2 x at least 1000");
    // This process can have something, and not more than the machine holds.
    const std::uint64_t available = memory_available();
    EXPECT_GT(available, 0U);
    EXPECT_LT(available, std::uint64_t{1} << 50);
}

// What the terminal and the messages say of an amount of bytes.
TEST(PictureCheck, WritesAmountsInDecimalUnits) {
    EXPECT_EQ(in_units(0), "0 bytes");
    EXPECT_EQ(in_units(999), "999 bytes");
    EXPECT_EQ(in_units(1000), "1.0 KB");
    EXPECT_EQ(in_units(24'000'000'000), "24.0 GB");
    EXPECT_EQ(in_units(UINT64_MAX), "18.4 EB");
}

TEST(PictureCheck, RefusesAGridWithoutRowsAndWhatTheFormatCannotStore) {
    FreeImage_Initialise(TRUE);
    constexpr std::uint64_t PLENTY = std::uint64_t{1} << 40;
    EXPECT_EQ(reason_of(check_picture("in.csv", format_of("out.png"), {3, 0}, PLENTY)),
              "'in.csv' has no rows after its width line");
    EXPECT_EQ(reason_of(check_picture("in.csv", format_of("out.png"), {3, 0, false, true}, PLENTY)),
              "");
    EXPECT_EQ(reason_of(check_picture("in.csv", format_of("out.tga"), {70000, 2}, PLENTY)),
              "TARGA holds at most 65535 x 65535 pixels; this picture is 70000 x 2");
    EXPECT_EQ(reason_of(check_picture("in.csv", format_of("out.png"),
                                      {std::uint64_t{INT_MAX} + 1, 1}, PLENTY)),
              "a picture is at most 2147483647 pixels wide");
    EXPECT_EQ(reason_of(check_picture("in.csv", format_of("out.webp"), {5000, 5000}, 250'000'000)),
              "saving it as WebP needs 475.0 MB; 250.0 MB are available");
    FreeImage_DeInitialise();
}

}  // namespace
