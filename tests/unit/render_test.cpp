#include <FreeImage.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/parallel.h"
#include "bitmap.h"
#include "grid/grid_stream.h"
#include "picture/picture_size.h"
#include "piece_reader.h"
#include "reason_of.h"
#include "reference/draw_cell_grid.h"
#include "render/draw_grid.h"
#include "render/draw_stream.h"
#include "render/memory_available.h"
#include "render/picture.h"
#include "render/pixel_memory.h"
#include "render/size_check.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each limit is tried at its last good value and the first bad one. The last case breaks every
// limit at once and expects the width's message, so the order in which check_size tests its limits
// is part of what is checked.
TEST(PictureSize, RefusesEverySizeThatWouldNotFitItsType) {
    const std::string TOO_WIDE_FOR_AN_INT = "a picture is at most 2147483647 pixels wide";
    const std::string TOO_HIGH_FOR_AN_INT = "a picture is at most 2147483647 pixels high";
    const std::string LINE_BITS =
        "FreeImage counts a scan line's bits in 32 bits, which hold at most 178956970 pixels";
    struct Case {
        std::uint64_t width;
        std::uint64_t height;
        std::string why;
    };
    const Case cases[] = {
        {1, 1, ""},
        // width * 24 + 7 in 32 bits: the largest width that fits, the smallest that wraps
        {178956970, 1, ""},
        {178956971, 1, LINE_BITS},
        // the pitch no longer fits an unsigned: the crash of a first line of 1431655765 commas
        {1431655766, 1, LINE_BITS},
        {INT_MAX, 1, LINE_BITS},
        {std::uint64_t{INT_MAX} + 1, 1, TOO_WIDE_FOR_AN_INT},
        {1, INT_MAX, ""},
        {1, std::uint64_t{INT_MAX} + 1, TOO_HIGH_FOR_AN_INT},
        {178956970, INT_MAX, ""},  // 1.2 EB: a size_t holds it, memory is another question
        {UINT64_MAX, UINT64_MAX, TOO_WIDE_FOR_AN_INT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const Expected<void> checked = check_size({c.width, c.height});
        EXPECT_EQ(reason_of(checked), c.why);
        if (!checked) {
            EXPECT_EQ(checked.error().kind, Failure::Kind::picture);
            // The extra parentheses are needed: the preprocessor does not treat braces as
            // grouping, so the comma in the initializer would split the macro's argument.
            EXPECT_EQ(checked.error().subject, (PictureSize{c.width, c.height}.text()));
        }
    }
    // A line takes 3 bytes a pixel, rounded up to a multiple of 4: 1 pixel gives 3, so 4; 4 pixels
    // give 12, which stays; 178956970 give 536870910, so 536870912.
    EXPECT_EQ(pitch_of(1), 4U);
    EXPECT_EQ(pitch_of(4), 12U);
    EXPECT_EQ(pitch_of(178956970), 536870912U);
}

TEST(MemoryAvailable, AControlGroupsLimitCountsWithItsAncestors) {
    const TempDir temp("tessera-cgroups");
    ASSERT_FALSE(temp.path().empty());
    const std::string root = temp.path();
    auto write = [&](const std::string& name, const std::string& text) {
        fs::create_directories((fs::path(root) / name).parent_path());
        std::ofstream(fs::path(root) / name) << text << "\n";
    };
    // The unified hierarchy: a limited parent, an unlimited child.
    write("a/memory.max", "1000");
    write("a/memory.current", "100");
    write("a/b/memory.max", "max");
    write("a/b/memory.current", "50");
    // The old memory controller.
    write("memory/x/memory.limit_in_bytes", "5000");
    write("memory/x/memory.usage_in_bytes", "4200");
    constexpr std::uint64_t NONE = UINT64_MAX;
    EXPECT_EQ(cgroup_memory_left(root, "0::/a/b\n"), 900U);
    EXPECT_EQ(cgroup_memory_left(root, "4:memory:/x\n0::/\n"), 800U);
    EXPECT_EQ(cgroup_memory_left(root, "4:memory:/x\n0::/a/b\n"), 800U);
    EXPECT_EQ(cgroup_memory_left(root, "0::/\n"), NONE);
    EXPECT_EQ(cgroup_memory_left(root, "3:cpuset:/a\n"), NONE);
    EXPECT_EQ(cgroup_memory_left(root, ""), NONE);
    EXPECT_EQ(cgroup_memory_left(root + "/absent", "0::/a/b\n"), NONE);

    // A group's file cache that the kernel can take back is memory to be had, not use:
    // its own in the unified hierarchy, its and its children's in the old one.
    write("c/memory.max", "1000");
    write("c/memory.current", "900");
    write("c/memory.stat", "anon 500\nfile 400\nactive_file 100\ninactive_file 300");
    write("c/d/memory.max", "800");
    write("c/d/memory.current", "700");
    write("c/d/memory.stat", "inactive_file 50");
    write("memory/y/memory.limit_in_bytes", "5000");
    write("memory/y/memory.usage_in_bytes", "4900");
    write("memory/y/memory.stat", "inactive_file 100\ntotal_inactive_file 1000");
    EXPECT_EQ(cgroup_memory_left(root, "0::/c\n"), 400U);
    EXPECT_EQ(cgroup_memory_left(root, "0::/c/d\n"), 150U);  // 800 - 650, tighter than 1000 - 600
    EXPECT_EQ(cgroup_memory_left(root, "4:memory:/y\n"), 1100U);
}

// The plain way: fill every pixel with the default color, then set the pixel
// of every cell, one library call each, letting the library refuse x >= width.
Bitmap draw_pixel_by_pixel(const CellGrid& grid, const ColorRuleTable& table) {
    Bitmap bitmap(FreeImage_Allocate(static_cast<int>(grid.width), static_cast<int>(grid.height),
                                     24, 0, 0, 0));
    // The color is read as 0xRRGGBB and the top byte is dropped: 0x12345678 becomes red 0x34,
    // green 0x56, blue 0x78.
    auto quad_of = [](ColorValue value) {
        RGBQUAD quad{};
        quad.rgbBlue = static_cast<BYTE>(value);
        quad.rgbGreen = static_cast<BYTE>(value >> 8);
        quad.rgbRed = static_cast<BYTE>(value >> 16);
        return quad;
    };
    // The default is the color of an empty cell. It covers pixels that a short row leaves without
    // a cell.
    RGBQUAD fill = quad_of(color_for_cell(table, {}));
    for (unsigned i = 0; i < grid.height; ++i) {
        for (unsigned x = 0; x < grid.width; ++x) {
            FreeImage_SetPixelColor(bitmap.get(), x, grid.height - 1 - i, &fill);
        }
    }
    unsigned r = 0;
    for (const CellRow& row : grid.rows) {
        unsigned j = 0;
        for (const std::string_view cell : row.cells()) {
            RGBQUAD color = quad_of(color_for_cell(table, cell));
            FreeImage_SetPixelColor(bitmap.get(), j++, grid.height - 1 - r, &color);
        }
        ++r;
    }
    return bitmap;
}

// Every byte of a bitmap, padding included, so that a byte left unwritten shows.
std::string bytes_of(FIBITMAP* bitmap) {
    const auto* bits = reinterpret_cast<const char*>(FreeImage_GetBits(bitmap));
    // One factor is widened first so that the product is not computed in 32 bits. The string
    // copies the bytes, so the bitmap may go away afterwards.
    return {bits, std::size_t{FreeImage_GetPitch(bitmap)} * FreeImage_GetHeight(bitmap)};
}

// Callers pass one byte more than this as the cell limit. A cell cut there still differs from
// every key: with a longest key of 6, "forestforest" cut to 7 bytes is "forestf", not "forest".
std::size_t longest_key(const ColorRuleTable& table) {
    std::size_t longest = 0;
    for (const auto& [key, color] : table) {
        longest = std::max(longest, key.size());
    }
    return longest;
}

// Draws `text` as a pipe would bring it, `piece` bytes or fewer a read, in
// blocks of `block_size`: the picture's bytes, rows turned bottom-up.
std::string draw_as_it_arrives(const std::string& text, const ColorRuleTable& table,
                               std::size_t block_size, std::size_t piece, unsigned threads) {
    GridStream stream(piece_reader(text, piece), longest_key(table) + 1, block_size);
    EXPECT_TRUE(stream.read_width());
    const auto width = static_cast<std::uint32_t>(stream.width());
    // Rounds the line up to a multiple of 4 bytes: 5 pixels take 15, and (15 + 3) with its low two
    // bits cleared is 16.
    const std::size_t pitch = (std::size_t{width} * 3 + 3) & ~std::size_t{3};
    PixelMemory memory;  // grown as the rows come, moved by the kernel
    const RowPainter painter(table, width, static_cast<unsigned>(pitch));
    const Expected<std::uint64_t> drawn =
        draw_stream(stream, painter, memory, pitch, 64, threads,
                    [](std::uint64_t) { return Expected<void>(); });
    // ASSERT macros return void and cannot stand in a function that returns a string. The test
    // therefore goes on after a failure, and the row count falls back to 0 so that the missing
    // value is not read.
    EXPECT_TRUE(drawn);
    const std::uint64_t rows = drawn ? *drawn : 0;
    EXPECT_EQ(rows, stream.rows());
    // Rows are drawn top first as they arrive, since the height is unknown until the end.
    // FreeImage keeps the bottom line first, so they are turned before the comparison.
    turn_upside_down(memory, pitch, rows, threads);
    return {reinterpret_cast<const char*>(memory.data()), pitch * rows};
}

// Three rows of two cells, a block a row: whether they fit is asked after each.
TEST(DrawStream, StopsWithTheFailureThatStoppedIt) {
    const ColorRuleTable table{{"", 0x00FF00}};
    const std::string text = "a,b\n1,2\n1,2\n1,2\n";
    // Two pixels take 6 bytes, padded to 8.
    constexpr std::size_t PITCH = 8;
    const RowPainter painter(table, 2, PITCH);
    {
        GridStream stream(piece_reader(text, 4), 1, 4);
        ASSERT_TRUE(stream.read_width());
        PixelMemory memory;
        std::uint64_t asked = 0;
        const Expected<std::uint64_t> drawn =
            draw_stream(stream, painter, memory, PITCH, 64, 2, [&](std::uint64_t rows) {
                asked = rows;
                return rows < 2 ? Expected<void>() : Failure::output("too many rows");
            });
        EXPECT_EQ(asked, 2U);
        EXPECT_EQ(reason_of(drawn), "too many rows");
    }
    {
        // Memory for one scan line only: the second is refused as memory not had.
        GridStream stream(piece_reader(text, 4), 1, 4);
        ASSERT_TRUE(stream.read_width());
        PixelMemory memory;
        const Expected<std::uint64_t> drawn = draw_stream(
            stream, painter, memory, PITCH, 1, 2, [](std::uint64_t) { return Expected<void>(); });
        ASSERT_FALSE(drawn);
        EXPECT_EQ(drawn.error().kind, Failure::Kind::picture);
        // The height of a stream is not known when it stops, so the failure names the least it
        // would have needed: the one line that fits and the one refused.
        EXPECT_EQ(drawn.error().subject, "2 x at least 2");
        EXPECT_EQ(drawn.error().reason, std::strerror(ENOMEM));
    }
}

TEST(DrawGrid, GivesThePictureOfThePixelByPixelWay) {
    FreeImage_Initialise(TRUE);
    // Longest keys of 0, 1 and 6 bytes: the bytes a streamed cell keeps.
    const ColorRuleTable tables[] = {
        {{"", 0x00FF00}},
        {{"", 0x00FF00}, {"1", 0xFF0000}, {"x", 0}},
        {{"", 0xAA00FF00}, {"1", 0xFF0000}, {"2", 0x12345678}, {"forest", 0xFF228B22}, {"x", 0}},
    };
    // Besides real keys there are near misses: one byte short, a trailing space, a key doubled.
    // "1\r" before "\n" gives the same bytes as "1" before "\r\n", so the ways must agree on where
    // a line ends.
    const char* const keys[] = {"1", "2",     "forest", "x",   "",
                                "3", "fores", "1 ",     "1\r", "forestforest"};
    const unsigned thread_counts[] = {1, 2, 3, std::max(4U, usable_cpus())};
    std::string file_name = temp_template("tessera-draw");
    // mkstemp writes the real name over the template, and that name is needed for unlink at the
    // end.
    const int fd = mkstemp(file_name.data());
    ASSERT_GE(fd, 0);
    std::mt19937 random(20261222);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same grids every run
    for (int trial = 0; trial < 200; ++trial) {
        const unsigned width = 1 + random() % 13;
        unsigned height = 1 + random() % 9;
        // The first line sets the width by its commas: a width of 4 is ",,,".
        std::string text(width - 1, ',');
        for (unsigned r = 0; r < height; ++r) {
            text += (random() % 2 == 0 ? "\n" : "\r\n");
            // From 1 to 2 * width + 1 cells, so rows come out shorter than the picture, just as
            // wide, and wider, where the surplus must be dropped.
            const unsigned cells = 1 + random() % (2 * width + 1);
            for (unsigned j = 0; j < cells; ++j) {
                text += (j == 0 ? "" : ",");
                text += keys[random() % std::size(keys)];
            }
        }
        const bool last_line_ended = random() % 3 == 0;
        if (last_line_ended) {
            text += "\n";
        }
        const ColorRuleTable& table = tables[trial % std::size(tables)];
        SCOPED_TRACE("grid:\n" + text);
        std::istringstream input(text);
        const CellGrid grid = read_cell_grid(input);
        // A newline after the last row opens one more row without text, so the height grows by one
        // and that row is drawn in the default color.
        ASSERT_EQ(grid.height, height + (last_line_ended ? 1 : 0));
        height = grid.height;
        const std::string expected = bytes_of(draw_pixel_by_pixel(grid, table).get());

        // Grids differ in length from trial to trial. Without the cut, the tail of a longer
        // earlier grid would stay behind the new text.
        ASSERT_EQ(ftruncate(fd, 0), 0);
        ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        for (const unsigned threads : thread_counts) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const Bitmap held = scribbled_bitmap(width, height);
            draw_grid(grid, table, held.get(), threads);
            EXPECT_EQ(bytes_of(held.get()), expected) << "read once";

            // The order matters: every part is counted, then finish_count combines the counts, and
            // only then are the height and the drawing asked for.
            GridFile file(fd, text.size(), threads, longest_key(table) + 1, 1 + random() % 8);
            for (unsigned part = 0; part < file.parts(); ++part) {
                ASSERT_TRUE(file.count_part(part));
            }
            ASSERT_TRUE(file.finish_count());
            ASSERT_EQ(file.height(), height);
            const Bitmap streamed = scribbled_bitmap(width, height);
            ASSERT_TRUE(draw_grid_file(file, table, streamed.get()));
            EXPECT_EQ(bytes_of(streamed.get()), expected) << "read twice";

            // Reads of 1 to 7 bytes and blocks of 1 to 16 let a cell or a "\r\n" be split between
            // two reads: in pieces of 3, "forest" can come as "for" and "est".
            EXPECT_EQ(draw_as_it_arrives(text, table, 1 + random() % 16, 1 + random() % 7, threads),
                      expected)
                << "drawn as it arrives";
        }
    }
    close(fd);
    unlink(file_name.c_str());
    FreeImage_DeInitialise();
}

TEST(RunParts, APartThatThrowsIsThrownAgainOnceEveryPartHasRun) {
    // Parts may run on different threads, hence atomic counters.
    std::vector<std::atomic<int>> runs(6);
    EXPECT_THROW(run_parts(6,
                           [&](unsigned part) {
                               ++runs[part];
                               // Two parts throw though a single exception can reach the caller.
                               // Both have the same type, so the test does not depend on which one
                               // is passed on.
                               if (part == 2 || part == 4) {
                                   throw std::runtime_error("part " + std::to_string(part));
                               }
                           }),
                 std::runtime_error);
    for (const std::atomic<int>& count : runs) {
        EXPECT_EQ(count.load(), 1);
    }
}

TEST(RunParts, APartThatGetsNoThreadRunsOnTheCallingThread) {
#ifdef TESSERA_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any such limit allows";
#endif
    // In a child that may start no more processes or threads: RLIMIT_NPROC,
    // which binds every user but root, so root gives up its rights first.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr id_t NOBODY = 65534;
        const rlimit none{0, 0};
        // The group goes first: once the user is no longer root, setgid would be refused.
        if ((geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) ||
            setrlimit(RLIMIT_NPROC, &none) != 0) {
            _exit(2);
        }
        std::array<int, 4> runs{};
        const std::thread::id caller = std::this_thread::get_id();
        bool all_here = true;
        run_parts(4, [&](unsigned part) {
            ++runs[part];
            all_here = all_here && std::this_thread::get_id() == caller;
        });
        // The child reports by exit status alone: 0 for success, 1 for a part run twice, not at
        // all or elsewhere, 2 when the limit could not be set. _exit skips the exit handlers and
        // output buffers inherited from the parent.
        _exit(runs == std::array<int, 4>{1, 1, 1, 1} && all_here ? 0 : 1);
    }
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    // A child ended by a signal, as after an uncaught exception from starting a thread, fails here
    // and not by its status.
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 0);
}

TEST(Picture, IsTheLibrarysOwnKindOfBitmap) {
    FreeImage_Initialise(TRUE);
    // Widths 1 to 4 leave 3, 2, 1 and 0 bytes over a multiple of 4, so every amount of padding is
    // compared with a bitmap the library allocated itself.
    for (const unsigned width : {1U, 2U, 3U, 4U, 5U, 1001U}) {
        SCOPED_TRACE(width);
        const Expected<Picture> picture = Picture::allocate(width, 7);
        ASSERT_TRUE(picture.has_value());
        const Bitmap plain(FreeImage_Allocate(static_cast<int>(width), 7, 24, 0, 0, 0));
        FIBITMAP* const ours = picture->bitmap();
        EXPECT_EQ(FreeImage_GetBPP(ours), 24U);
        EXPECT_EQ(FreeImage_GetWidth(ours), width);
        EXPECT_EQ(FreeImage_GetHeight(ours), 7U);
        EXPECT_EQ(FreeImage_GetPitch(ours), FreeImage_GetPitch(plain.get()));
        EXPECT_EQ(FreeImage_GetRedMask(ours), FreeImage_GetRedMask(plain.get()));
        EXPECT_EQ(FreeImage_GetBlueMask(ours), FreeImage_GetBlueMask(plain.get()));
        EXPECT_EQ(FreeImage_GetImageType(ours), FIT_BITMAP);
        EXPECT_TRUE(FreeImage_HasPixels(ours));
        // Lines must lie one pitch apart in memory, the bottom one first, because callers step
        // through the pixels that way.
        EXPECT_EQ(FreeImage_GetScanLine(ours, 1) - FreeImage_GetScanLine(ours, 0),
                  static_cast<std::ptrdiff_t>(FreeImage_GetPitch(ours)));
    }
    EXPECT_FALSE(Picture::allocate(0, 1).has_value());
    // Each side fits an int, but 2147483647 * 24 bits do not fit the 32 bits of a scan line.
    EXPECT_FALSE(Picture::allocate(INT_MAX, INT_MAX).has_value());
    FreeImage_DeInitialise();
}

}  // namespace
