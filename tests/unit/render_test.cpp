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

#include "grid/grid_stream.h"
#include "piece_reader.h"
#include "reason_of.h"
#include "render/draw_grid.h"
#include "render/draw_stream.h"
#include "render/parallel.h"
#include "render/picture.h"
#include "render/picture_size.h"
#include "render/pixel_memory.h"
#include "save/output_format.h"
#include "save/replace_file.h"
#include "save/save_image.h"
#include "save/saved_picture.h"
#include "save/write_handle.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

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
            EXPECT_EQ(checked.error().subject, (PictureSize{c.width, c.height}.text()));
        }
    }
    EXPECT_EQ(pitch_of(1), 4U);
    EXPECT_EQ(pitch_of(4), 12U);
    EXPECT_EQ(pitch_of(178956970), 536870912U);
}

TEST(PictureSize, NamesWhatIsNeededAndWhatIsAvailable) {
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
        EXPECT_EQ(reason_of(check_memory({5000, 5000}, 250'000'000, save_memory(c.output))), c.why);
    }
    EXPECT_EQ(reason_of(check_memory({5000, 5000}, 100'000'000, save_memory("a.jng"))),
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

TEST(PictureSize, AControlGroupsLimitCountsWithItsAncestors) {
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

    // A group's file cache that the kernel can take back is room, not use:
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

TEST(FormatLimit, RefusesWhatTheFormatCannotStore) {
    struct Case {
        const char* path;
        std::uint64_t width;
        std::uint64_t height;
        std::string why;
    };
    const Case cases[] = {
        {"a.tga", 65535, 65535, ""},
        {"a.tga", 65536, 1, "TARGA holds at most 65535 x 65535 pixels; this picture is 65536 x 1"},
        {"a.TGA", 1, 70000, "TARGA holds at most 65535 x 65535 pixels; this picture is 1 x 70000"},
        {"a.ico", 256, 256, ""},
        {"a.ico", 257, 16, "ICO holds at most 256 x 256 pixels; this picture is 257 x 16"},
        {"a.jpg", 65500, 65500, ""},
        {"a.jpeg", 65501, 1, "JPEG holds at most 65500 x 65500 pixels; this picture is 65501 x 1"},
        {"a.jng", 1, 65501, "JNG holds at most 65500 x 65500 pixels; this picture is 1 x 65501"},
        {"a.webp", 16383, 16383, ""},
        {"a.webp", 16384, 1, "WebP holds at most 16383 x 16383 pixels; this picture is 16384 x 1"},
        {"a.png", 1000000, 1000000, ""},
        {"a.png", 1000001, 1,
         "PNG holds at most 1000000 x 1000000 pixels; this picture is 1000001 x 1"},
        {"a.psd", 30000, 30000, ""},
        {"a.psd", 30001, 1, "PSD holds at most 30000 x 30000 pixels; this picture is 30001 x 1"},
        {"a.psb", 300000, 300000, ""},
        {"a.PSB", 1, 300001,
         "PSB holds at most 300000 x 300000 pixels; this picture is 1 x 300001"},
        // 4294967241 bytes of pixels and the 54 of the header: the most 32 bits count
        {"a.bmp", 1, 1073741810, ""},
        {"a.bmp", 1, 1073741811,
         "BMP holds at most 4294967241 bytes of pixels; this picture is 1 x 1073741811, "
         "4294967244 bytes"},
        {"a.bmp", 90000, 90000,
         "BMP holds at most 4294967241 bytes of pixels; this picture is 90000 x 90000, "
         "24300000000 bytes"},
        {"a.tif", 178956970, INT_MAX, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " " << c.width << " x " << c.height);
        const Expected<void> checked = check_format_holds(c.path, {c.width, c.height});
        EXPECT_EQ(reason_of(checked), c.why);
        if (!checked) {
            EXPECT_EQ(checked.error().kind, Failure::Kind::output);
        }
    }
    EXPECT_EQ(reason_of(check_format_holds("a.tga", {1, 65536, false, true})),
              "TARGA holds at most 65535 x 65535 pixels; this picture is 1 x at least 65536");
}

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

// The plain way: fill every pixel with the default color, then set the pixel
// of every cell, one library call each, letting the library refuse x >= width.
Bitmap draw_pixel_by_pixel(const CellGrid& grid, const ColorRuleTable& table) {
    Bitmap bitmap(FreeImage_Allocate(static_cast<int>(grid.width), static_cast<int>(grid.height),
                                     24, 0, 0, 0));
    auto quad_of = [](ColorValue value) {
        RGBQUAD quad{};
        quad.rgbBlue = static_cast<BYTE>(value);
        quad.rgbGreen = static_cast<BYTE>(value >> 8);
        quad.rgbRed = static_cast<BYTE>(value >> 16);
        return quad;
    };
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
    return {bits, std::size_t{FreeImage_GetPitch(bitmap)} * FreeImage_GetHeight(bitmap)};
}

// A bitmap full of a byte no drawing writes to padding.
Bitmap scribbled_bitmap(unsigned width, unsigned height) {
    Bitmap bitmap(
        FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 24, 0, 0, 0));
    std::memset(FreeImage_GetBits(bitmap.get()), 0xA5,
                std::size_t{FreeImage_GetPitch(bitmap.get())} * height);
    return bitmap;
}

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
    const std::size_t pitch = (std::size_t{width} * 3 + 3) & ~std::size_t{3};
    PixelMemory memory;  // grown as the rows come, moved by the kernel
    const RowPainter painter(table, width, static_cast<unsigned>(pitch));
    const Expected<std::uint64_t> drawn =
        draw_stream(stream, painter, memory, pitch, 64, threads,
                    [](std::uint64_t) { return Expected<void>(); });
    EXPECT_TRUE(drawn);
    const std::uint64_t rows = drawn ? *drawn : 0;
    EXPECT_EQ(rows, stream.rows());
    turn_upside_down(memory, pitch, rows, threads);
    return {reinterpret_cast<const char*>(memory.data()), pitch * rows};
}

// Three rows of two cells, a block a row: the room is asked after each.
TEST(DrawStream, StopsWithTheFailureThatStoppedIt) {
    const ColorRuleTable table{{"", 0x00FF00}};
    const std::string text = "a,b\n1,2\n1,2\n1,2\n";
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
    const char* const keys[] = {"1", "2",     "forest", "x",   "",
                                "3", "fores", "1 ",     "1\r", "forestforest"};
    const unsigned thread_counts[] = {1, 2, 3, std::max(4U, usable_cpus())};
    std::string file_name = temp_template("tessera-draw");
    const int fd = mkstemp(file_name.data());
    ASSERT_GE(fd, 0);
    std::mt19937 random(20261222);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same grids every run
    for (int trial = 0; trial < 200; ++trial) {
        const unsigned width = 1 + random() % 13;
        unsigned height = 1 + random() % 9;
        std::string text(width - 1, ',');
        for (unsigned r = 0; r < height; ++r) {
            text += (random() % 2 == 0 ? "\n" : "\r\n");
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
        ASSERT_EQ(grid.height, height + (last_line_ended ? 1 : 0));
        height = grid.height;
        const std::string expected = bytes_of(draw_pixel_by_pixel(grid, table).get());

        ASSERT_EQ(ftruncate(fd, 0), 0);
        ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        for (const unsigned threads : thread_counts) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const Bitmap held = scribbled_bitmap(width, height);
            draw_grid(grid, table, held.get(), threads);
            EXPECT_EQ(bytes_of(held.get()), expected) << "read once";

            GridFile file(fd, text.size(), threads, longest_key(table) + 1, 1 + random() % 8);
            for (unsigned part = 0; part < file.parts(); ++part) {
                ASSERT_TRUE(file.count_part(part));
            }
            ASSERT_TRUE(file.finish_count());
            ASSERT_EQ(file.height(), height);
            const Bitmap streamed = scribbled_bitmap(width, height);
            ASSERT_TRUE(draw_grid_file(file, table, streamed.get()));
            EXPECT_EQ(bytes_of(streamed.get()), expected) << "read twice";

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
    std::vector<std::atomic<int>> runs(6);
    EXPECT_THROW(run_parts(6,
                           [&](unsigned part) {
                               ++runs[part];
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
        _exit(runs == std::array<int, 4>{1, 1, 1, 1} && all_here ? 0 : 1);
    }
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 0);
}

TEST(Picture, IsTheLibrarysOwnKindOfBitmap) {
    FreeImage_Initialise(TRUE);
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
        EXPECT_EQ(FreeImage_GetScanLine(ours, 1) - FreeImage_GetScanLine(ours, 0),
                  static_cast<std::ptrdiff_t>(FreeImage_GetPitch(ours)));
    }
    EXPECT_FALSE(Picture::allocate(0, 1).has_value());
    EXPECT_FALSE(Picture::allocate(INT_MAX, INT_MAX).has_value());
    FreeImage_DeInitialise();
}

TEST(WriteHandle, GathersWritesAndSeesTheFileAsWritten) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    WriteHandle handle(file);
    FreeImageIO io = WriteHandle::io();
    std::string expected;
    char piece[] = "abc";
    for (int i = 0; i < 100000; ++i) {  // 300 KB in pieces of three bytes
        ASSERT_EQ(io.write_proc(piece, 3, 1, &handle), 1U);
        expected += "abc";
    }
    EXPECT_EQ(io.tell_proc(&handle), 300000);
    std::string large(WriteHandle::BUFFER_SIZE + 1, 'L');
    ASSERT_EQ(io.write_proc(large.data(), 1, static_cast<unsigned>(large.size()), &handle),
              large.size());
    expected += large;
    EXPECT_EQ(io.tell_proc(&handle), static_cast<long>(expected.size()));

    // A writer that goes back to patch a header, then reads what it wrote.
    ASSERT_EQ(io.seek_proc(&handle, 1, SEEK_SET), 0);
    char patch[] = "XY";
    ASSERT_EQ(io.write_proc(patch, 2, 1, &handle), 1U);
    expected.replace(1, 2, "XY");
    ASSERT_EQ(io.seek_proc(&handle, 0, SEEK_SET), 0);
    char head[5] = {};
    ASSERT_EQ(io.read_proc(head, 1, 4, &handle), 4U);
    EXPECT_STREQ(head, "aXYa");
    ASSERT_EQ(io.seek_proc(&handle, 0, SEEK_END), 0);
    ASSERT_TRUE(handle.flush());

    ASSERT_EQ(std::fseek(file, 0, SEEK_SET), 0);
    std::string written(expected.size() + 1, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), file));
    EXPECT_TRUE(written == expected);
    EXPECT_EQ(std::fclose(file), 0);
}

TEST(WriteHandle, RemembersTheFirstFailedWrite) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    WriteHandle handle(full);
    FreeImageIO io = WriteHandle::io();
    char piece[] = "abc";
    EXPECT_EQ(io.write_proc(piece, 3, 1, &handle), 1U);  // only gathered so far
    EXPECT_FALSE(handle.flush());
    EXPECT_EQ(handle.write_errno(), ENOSPC);
    EXPECT_EQ(io.write_proc(piece, 3, 1, &handle), 0U);
    (void)std::fclose(full);
}

// A writer that stops short and still says every write went well.
unsigned writes_kept = 0;
unsigned DLL_CALLCONV write_then_drop(void* buffer, unsigned size, unsigned count,
                                      fi_handle handle) {
    if (writes_kept == 0) {
        return count;
    }
    --writes_kept;
    return WriteHandle::io().write_proc(buffer, size, count, handle);
}

TEST(SavedPicture, ReadsBackWhatTheWriterLeft) {
    FreeImage_Initialise(TRUE);
    struct Case {
        FREE_IMAGE_FORMAT format;
        unsigned width;
        unsigned writes;  // kept before the rest are dropped; all if 0
        std::string why;
    };
    const Case cases[] = {
        {FIF_BMP, 3, 0, ""},
        {FIF_PNG, 3, 0, ""},
        {FIF_TIFF, 3, 0, ""},
        {FIF_PPMRAW, 3, 0, ""},  // read back as the first of its family
        // The file header alone: the signature is there, the rest is not.
        {FIF_BMP, 3, 1, "FreeImage wrote a BMP it cannot read back for a 3 x 2 picture"},
        // The 16-bit sides of TARGA keep their low bits.
        {FIF_TARGA, 70000, 0, "FreeImage wrote a 4464 x 2 TARGA for a 70000 x 2 picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << FreeImage_GetFormatFromFIF(c.format) << " " << c.width << " " << c.writes);
        const Bitmap bitmap = scribbled_bitmap(c.width, 2);
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        WriteHandle handle(file);
        FreeImageIO io = WriteHandle::io();
        if (c.writes != 0) {
            writes_kept = c.writes;
            io.write_proc = write_then_drop;
        }
        ASSERT_TRUE(FreeImage_SaveToHandle(c.format, bitmap.get(), &io, &handle, 0));
        ASSERT_TRUE(handle.flush());
        EXPECT_EQ(reason_of(check_saved_picture(io, &handle, c.format, c.width, 2)), c.why);
        EXPECT_EQ(std::fclose(file), 0);
    }
    std::FILE* empty = std::tmpfile();
    ASSERT_NE(empty, nullptr);
    WriteHandle handle(empty);
    FreeImageIO io = WriteHandle::io();
    EXPECT_EQ(reason_of(check_saved_picture(io, &handle, FIF_PNG, 3, 2)),
              "FreeImage wrote a file of no format it reads for a 3 x 2 picture");
    EXPECT_EQ(std::fclose(empty), 0);
    FreeImage_DeInitialise();
}

// The format's limits are checked before any drawing, so only a direct save
// shows what the library says of a picture its JPEG writer refuses; a format
// that cannot be written is refused before the library is asked.
TEST(SaveImage, GivesTheLibrarysReasonForRefusingAPicture) {
    FreeImage_Initialise(TRUE);
    const TempDir temp("tessera-save");
    ASSERT_FALSE(temp.path().empty());
    const std::string dir = temp.path();
    struct Case {
        const char* name;
        std::uint32_t width;
        std::string reason;  // empty: saved
    };
    const Case cases[] = {
        {"/map.jpg", 65501, "JPEG: Maximum supported image dimension is 65500 pixels"},
        {"/map.gif", 3, "GIF cannot hold a 24-bit picture; these extensions write 24-bit pictures"},
        {"/map.png", 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + c.name;
        const Bitmap bitmap = scribbled_bitmap(c.width, 2);
        testing::internal::CaptureStderr();
        const Expected<void> saved = save_image(bitmap.get(), path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the failure is handed up
        if (c.reason.empty()) {
            EXPECT_TRUE(saved);
            continue;
        }
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, Failure::Kind::output);
        EXPECT_EQ(saved.error().reason.substr(0, c.reason.size()), c.reason);
        EXPECT_FALSE(fs::exists(path));
    }
    FreeImage_DeInitialise();
}

// The format's limits are checked before any drawing, so only a direct save
// shows the read-back stopping a file the writer cut short.
TEST(SaveImage, KeepsTheOutputWhenTheFileDoesNotReadBackAsThePicture) {
    FreeImage_Initialise(TRUE);
    const TempDir temp("tessera-save");
    ASSERT_FALSE(temp.path().empty());
    const std::string dir = temp.path();
    const std::string path = dir + std::string("/map.tga");
    std::ofstream(path) << "old";
    const Bitmap bitmap = scribbled_bitmap(70000, 2);
    EXPECT_EQ(reason_of(save_image(bitmap.get(), path.c_str())),
              "FreeImage wrote a 4464 x 2 TARGA for a 70000 x 2 picture");
    std::ifstream file(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    FreeImage_DeInitialise();
}

class ReplacementFileTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }

    static std::string contents(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }
    static void write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            found.push_back(entry.path().filename());
        }
        std::ranges::sort(found);
        return found;
    }
    static mode_t mode_of(const fs::path& path) {
        struct stat status = {};
        stat(path.c_str(), &status);
        return status.st_mode & 07777;
    }

    TempDir temp_{"tessera-replace"};
    const fs::path& dir_ = temp_.path();
};

TEST_F(ReplacementFileTest, CommitPutsTheNewBytesInPlace) {
    const fs::path target = dir_ / "out.png";
    write(target, "old");
    chmod(target.c_str(), 0640);
    {
        ReplacementFile file(target);
        ASSERT_NE(file.stream(), nullptr);
        ASSERT_GE(std::fputs("new", file.stream()), 0);
        EXPECT_EQ(contents(target), "old");  // nothing shows before the commit
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(mode_of(target), 0640U);
    EXPECT_EQ(names(), (std::vector<std::string>{"out.png"}));
}

TEST_F(ReplacementFileTest, NotCommittingChangesNothing) {
    const fs::path existing = dir_ / "kept.png";
    write(existing, "old");
    {
        ReplacementFile file(existing);
        ASSERT_GE(std::fputs("new", file.stream()), 0);
        ReplacementFile absent(dir_ / "absent.png");
        ASSERT_GE(std::fputs("new", absent.stream()), 0);
    }
    EXPECT_EQ(contents(existing), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"kept.png"}));
}

TEST_F(ReplacementFileTest, ANewFileGetsTheUmaskMode) {
    const mode_t old_mask = umask(027);
    {
        ReplacementFile file(dir_ / "new.png");
        ASSERT_TRUE(file.commit());
    }
    umask(old_mask);
    EXPECT_EQ(mode_of(dir_ / "new.png"), 0640U);
}

TEST_F(ReplacementFileTest, WritesThroughSymlinks) {
    fs::create_directory(dir_ / "real");
    write(dir_ / "real" / "target.png", "old");
    fs::create_symlink("real/target.png", dir_ / "hop");
    fs::create_symlink(dir_ / "hop", dir_ / "link.png");
    fs::create_symlink("real/absent.png", dir_ / "dangling.png");
    for (const char* name : {"link.png", "dangling.png"}) {
        ReplacementFile file(dir_ / name);
        ASSERT_GE(std::fputs("new", file.stream()), 0);
        ASSERT_TRUE(file.commit());
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.png"));
    EXPECT_EQ(contents(dir_ / "real" / "target.png"), "new");
    EXPECT_EQ(contents(dir_ / "real" / "absent.png"), "new");
}

// Every component is looked up as the kernel looks it up: links on the way,
// "..", and the links of /proc to what they stand for.
TEST_F(ReplacementFileTest, FindsTheFileThroughEveryLinkOfThePath) {
    fs::create_directories(dir_ / "real" / "deep");
    fs::create_symlink("real", dir_ / "to-real");
    fs::create_symlink(dir_ / "real" / "deep", dir_ / "real" / "down");
    fs::create_symlink("../deep/../out.png", dir_ / "real" / "deep" / "up.png");
    const int directory = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    const std::string through_proc = "/proc/self/fd/" + std::to_string(directory) + "/real/a.png";
    struct Case {
        fs::path path;
        fs::path lands;
    };
    const Case cases[] = {
        {dir_ / "to-real" / "down" / ".." / "b.png", dir_ / "real" / "b.png"},
        {dir_ / "to-real" / "down" / "up.png", dir_ / "real" / "out.png"},
        {through_proc, dir_ / "real" / "a.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ReplacementFile file(c.path);
        ASSERT_GE(std::fputs("new", file.stream()), 0);
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(contents(c.lands), "new");
    }
    close(directory);
    for (const char* path : {"to-real/", "to-real/down/..", "real/deep/."}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(reason_of(check_output_path(dir_ / path, "absent.csv")),
                  "cannot open: Is a directory");
    }
    EXPECT_EQ(reason_of(check_output_path(dir_ / "real" / "out.png" / "x.png", "absent.csv")),
              "cannot examine: Not a directory");
}

TEST_F(ReplacementFileTest, RefusesWhatIsNotARegularFile) {
    ASSERT_EQ(mkfifo((dir_ / "fifo.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir_ / "null.png");
    for (const fs::path& path : {dir_ / "fifo.png", dir_ / "null.png", fs::path("/dev/null")}) {
        SCOPED_TRACE(path);
        ReplacementFile file(path);
        EXPECT_EQ(reason_of(file.made()), "not a regular file");
        EXPECT_EQ(reason_of(check_output_path(path, "absent.csv")), "not a regular file");
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(names(), (std::vector<std::string>{"fifo.png", "null.png"}));
}

TEST_F(ReplacementFileTest, TheNewFileHasNoNameUntilItIsWhole) {
    ReplacementFile file(dir_ / "out.png");
    ASSERT_GE(std::fputs("new", file.stream()), 0);
    ASSERT_EQ(std::fflush(file.stream()), 0);
    EXPECT_EQ(names(), std::vector<std::string>{});  // O_TMPFILE, as this file system has it
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(names(), std::vector<std::string>{"out.png"});
}

TEST_F(ReplacementFileTest, AReplacedFileKeepsItsModeAndAttributes) {
    const fs::path target = dir_ / "out.png";
    write(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0751), 0);
    const bool has_attributes = setxattr(target.c_str(), "user.origin", "survey", 6, 0) == 0;
    {
        ReplacementFile file(target);
        ASSERT_GE(std::fputs("new", file.stream()), 0);
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(mode_of(target), 0751U);
    if (has_attributes) {
        char value[16] = {};
        EXPECT_EQ(getxattr(target.c_str(), "user.origin", value, sizeof value), 6);
        EXPECT_STREQ(value, "survey");
    }
}

TEST_F(ReplacementFileTest, ReportsWhatTheSystemRefused) {
    ReplacementFile file(dir_ / "missing" / "out.png");
    EXPECT_EQ(file.stream(), nullptr);
    EXPECT_EQ(reason_of(file.commit()),
              "cannot create a file beside it: No such file or directory");

    fs::create_symlink("loop", dir_ / "loop");
    const ReplacementFile loop(dir_ / "loop");
    EXPECT_EQ(reason_of(loop.made()), "cannot follow the link: Too many levels of symbolic links");
    EXPECT_EQ(names(), (std::vector<std::string>{"loop"}));
}

// A directory put at the name while the file is written: the rename fails,
// and asking again does not turn that into success.
TEST_F(ReplacementFileTest, AFailedCommitStaysFailed) {
    ReplacementFile file(dir_ / "out.png");
    ASSERT_GE(std::fputs("new", file.stream()), 0);
    fs::create_directories(dir_ / "out.png" / "inside");
    EXPECT_EQ(reason_of(file.commit()), "cannot replace: Is a directory");
    EXPECT_EQ(reason_of(file.commit()), "cannot replace: Is a directory");
    EXPECT_EQ(reason_of(file.made()), "cannot replace: Is a directory");
    EXPECT_EQ(names(), std::vector<std::string>{"out.png"});
    EXPECT_TRUE(fs::is_directory(dir_ / "out.png" / "inside"));
}

}  // namespace
