/*
 * Checks the way a picture goes from memory to its file, layer by layer and then as a whole. Its
 * size is held against the limits of its format. FreeImage writes through the callbacks of
 * WriteHandle, finish() comes before the file is read back, and check_saved_picture compares what
 * the file holds with what was asked for. ReplacementFile keeps the new bytes apart from the
 * target until commit(); its tests share a fixture with a temporary directory and go through
 * Opened, which ties the lookup of a path to the file that uses it.
 */
#include <FreeImage.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "format_of.h"
#include "reason_of.h"
#include "save/output_format.h"
#include "save/output_path.h"
#include "save/replace_file.h"
#include "save/resolved_output.h"
#include "save/save_image.h"
#include "save/saved_picture.h"
#include "save/write_handle.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(FormatLimit, RefusesWhatTheFormatCannotStore) {
    struct Case {
        const char* path;
        std::uint64_t width;
        std::uint64_t height;
        std::string why;
    };
    // Limits are tried at the edge and one past it. BMP counts bytes, not sides: a row of one
    // 24-bit pixel is 3 bytes padded to 4, so 1073741810 rows take 4294967240 bytes and fit, and
    // one row more takes 4294967244 and does not. At 90000 x 90000 a row is 270000 bytes, which
    // needs no padding.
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
        const Expected<void> checked = check_format_holds(format_of(c.path), {c.width, c.height});
        EXPECT_EQ(reason_of(checked), c.why);
        if (!checked) {
            EXPECT_EQ(checked.error().kind, Failure::Kind::output);
        }
    }
    // Here the height is marked as a lower bound. One that is already past the limit is enough to
    // refuse the picture, and the message then says "at least".
    EXPECT_EQ(reason_of(check_format_holds(format_of("a.tga"), {1, 65536, false, true})),
              "TARGA holds at most 65535 x 65535 pixels; this picture is 1 x at least 65536");
}

TEST(WriteHandle, GathersWritesAndSeesTheFileAsWritten) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    WriteHandle handle(file);
    FreeImageIO io = WriteHandle::io();
    std::string expected;
    char piece[] = "abc";
    for (int i = 0; i < 100000; ++i) {  // 300 KB in pieces of three bytes
        // As with fwrite, the result counts items, not bytes: one item of three bytes gives 1, and
        // the large write below, in items of one byte, gives its full length.
        ASSERT_EQ(io.write_proc(piece, 3, 1, &handle), 1U);
        expected += "abc";
    }
    // The position has to include bytes that are still gathered in memory, or a writer that notes
    // offsets would store wrong ones.
    EXPECT_EQ(io.tell_proc(&handle), 300000);
    std::string large(WriteHandle::BUFFER_SIZE + 1, 'L');
    ASSERT_EQ(io.write_proc(large.data(), 1, static_cast<unsigned>(large.size()), &handle),
              large.size());
    expected += large;
    EXPECT_EQ(io.tell_proc(&handle), static_cast<long>(expected.size()));

    // A writer that goes back to patch a header, then reads what it wrote.
    ASSERT_EQ(io.seek_proc(&handle, 1, SEEK_SET), 0);
    // The two bytes at offset 1 go from bc to XY, and the read that follows must see them, so the
    // head comes back as aXYa and not abca. The fifth byte of head stays zero and ends the string.
    char patch[] = "XY";
    ASSERT_EQ(io.write_proc(patch, 2, 1, &handle), 1U);
    expected.replace(1, 2, "XY");
    ASSERT_EQ(io.seek_proc(&handle, 0, SEEK_SET), 0);
    char head[5] = {};
    ASSERT_EQ(io.read_proc(head, 1, 4, &handle), 4U);
    EXPECT_STREQ(head, "aXYa");
    ASSERT_EQ(io.seek_proc(&handle, 0, SEEK_END), 0);
    ASSERT_TRUE(handle.finish());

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
    // The gathered bytes reach the system here, so this is where the failure first shows. It must
    // stick: the next write takes nothing, and a second finish() gives the same reason instead of
    // success.
    EXPECT_EQ(reason_of(handle.finish()), std::string("cannot write: ") + std::strerror(ENOSPC));
    EXPECT_EQ(io.write_proc(piece, 3, 1, &handle), 0U);
    EXPECT_EQ(reason_of(handle.finish()), std::string("cannot write: ") + std::strerror(ENOSPC));
    (void)std::fclose(full);
}

// A writer that stops short and still says every write went well.
unsigned writes_kept = 0;
// Has the shape of FreeImage's write callback, whose handle already carries the WriteHandle; the
// number of calls to let through is therefore kept outside. It counts calls, not bytes, and once
// it is used up each call claims all its items written.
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
    // A side of 70000 stored in 16 bits leaves 70000 - 65536 = 4464, which the reader then finds
    // in the header.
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
        // Just the write callback is swapped; seeking, telling and reading still go to the
        // WriteHandle. io is made anew for each case, so the swap does not reach the next one.
        if (c.writes != 0) {
            writes_kept = c.writes;
            io.write_proc = write_then_drop;
        }
        // FreeImage reports success even for the cut file, since its callback claimed each write;
        // it takes the read-back to tell the two apart.
        ASSERT_TRUE(FreeImage_SaveToHandle(c.format, bitmap.get(), &io, &handle, 0));
        // Pushes out what is still gathered before the file is read.
        ASSERT_TRUE(handle.finish());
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
// The save as a run makes it: the output resolved first, its failure handed up.
Expected<void> save_to(FIBITMAP* bitmap, const std::string& path) {
    const Expected<ResolvedOutput> output = resolve_output(path.c_str(), "absent.csv");
    if (!output) {
        return output.error();
    }
    return save_image(bitmap, *output);
}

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
        const Expected<void> saved = save_to(bitmap.get(), path);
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
    // The temporary stream closes at the end of the statement, so the old bytes are in the file
    // before the save begins.
    std::ofstream(path) << "old";
    const Bitmap bitmap = scribbled_bitmap(70000, 2);
    EXPECT_EQ(reason_of(save_to(bitmap.get(), path)),
              "FreeImage wrote a 4464 x 2 TARGA for a 70000 x 2 picture");
    std::ifstream file(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    FreeImage_DeInitialise();
}

// A new version of the file at `path`, opened, with the lookup it borrows:
// where either fails, `opened()` says why and there is no stream.
class Opened {
  public:
    // The lookup comes first; when it fails, file_ stays empty and the error is kept in opened_.
    // Otherwise the file is made from the stored lookup, not from a temporary, because it goes on
    // using it.
    explicit Opened(const std::string& path) : output_(OutputPath::find(path)) {
        if (!output_) {
            opened_ = output_.error();
            return;
        }
        file_.emplace(*output_);
        opened_ = file_->open();
    }

    [[nodiscard]] const Expected<void>& opened() const { return opened_; }
    [[nodiscard]] std::FILE* stream() const { return file_ ? file_->stream() : nullptr; }
    // Without a file the lookup's failure is returned, so a caller may commit without asking
    // opened() first and still gets the reason.
    Expected<void> commit() { return file_ ? file_->commit() : opened_; }

  private:
    // Must stand before file_: members are destroyed in reverse order, so the borrowed lookup
    // outlives the file that uses it.
    Expected<OutputPath> output_;
    std::optional<ReplacementFile> file_;
    Expected<void> opened_;
};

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
    // Directory order is unspecified, hence the sort. Hidden names are listed too, so a temporary
    // file left behind would break the comparisons that use this.
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            found.push_back(entry.path().filename());
        }
        std::ranges::sort(found);
        return found;
    }
    // Follows links, and keeps the permission bits with set-user-ID, set-group-ID and sticky,
    // without the file type. If stat fails, the zeroed status gives 0.
    static mode_t mode_of(const fs::path& path) {
        struct stat status = {};
        stat(path.c_str(), &status);
        return status.st_mode & 07777;
    }

    // temp_ must be declared before dir_, which is initialized from it.
    TempDir temp_{"tessera-replace"};
    const fs::path& dir_ = temp_.path();
};

TEST_F(ReplacementFileTest, CommitPutsTheNewBytesInPlace) {
    const fs::path target = dir_ / "out.png";
    write(target, "old");
    chmod(target.c_str(), 0640);
    {
        Opened file(target);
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
        Opened file(existing);
        ASSERT_GE(std::fputs("new", file.stream()), 0);
        Opened absent(dir_ / "absent.png");
        ASSERT_GE(std::fputs("new", absent.stream()), 0);
    }
    EXPECT_EQ(contents(existing), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"kept.png"}));
}

TEST_F(ReplacementFileTest, ANewFileGetsTheUmaskMode) {
    // The umask belongs to the whole process, so it is put back once the file is made. 0666 with
    // the bits of 027 cleared is 0640.
    const mode_t old_mask = umask(027);
    {
        Opened file(dir_ / "new.png");
        ASSERT_TRUE(file.commit());
    }
    umask(old_mask);
    EXPECT_EQ(mode_of(dir_ / "new.png"), 0640U);
}

TEST_F(ReplacementFileTest, WritesThroughSymlinks) {
    fs::create_directory(dir_ / "real");
    write(dir_ / "real" / "target.png", "old");
    // A relative target counts from the directory of the link, not from the working directory.
    // link.png leads by an absolute link to hop and on to real/target.png; dangling.png leads to a
    // name that does not exist yet, which the commit creates.
    fs::create_symlink("real/target.png", dir_ / "hop");
    fs::create_symlink(dir_ / "hop", dir_ / "link.png");
    fs::create_symlink("real/absent.png", dir_ / "dangling.png");
    for (const char* name : {"link.png", "dangling.png"}) {
        Opened file(dir_ / name);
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
    // In the first case to-real is real, down leads to real/deep, and .. from there is real, so
    // the file lands at real/b.png. In the second, up.png holds ../deep/../out.png, taken from
    // real/deep: up to real, down to deep and up again, giving real/out.png.
    const Case cases[] = {
        {dir_ / "to-real" / "down" / ".." / "b.png", dir_ / "real" / "b.png"},
        {dir_ / "to-real" / "down" / "up.png", dir_ / "real" / "out.png"},
        {through_proc, dir_ / "real" / "a.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Opened file(c.path);
        ASSERT_GE(std::fputs("new", file.stream()), 0);
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(contents(c.lands), "new");
    }
    close(directory);
    for (const char* path : {"to-real/", "to-real/down/..", "real/deep/."}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(reason_of(OutputPath::find(dir_ / path)), "cannot open: Is a directory");
    }
    // Relies on the second case above, which made out.png a regular file; a name below it cannot
    // be looked up.
    EXPECT_EQ(reason_of(OutputPath::find(dir_ / "real" / "out.png" / "x.png")),
              "cannot examine: Not a directory");
}

TEST_F(ReplacementFileTest, RefusesWhatIsNotARegularFile) {
    ASSERT_EQ(mkfifo((dir_ / "fifo.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir_ / "null.png");
    for (const fs::path& path : {dir_ / "fifo.png", dir_ / "null.png", fs::path("/dev/null")}) {
        SCOPED_TRACE(path);
        Opened file(path);
        EXPECT_EQ(reason_of(file.opened()), "not a regular file");
        EXPECT_EQ(reason_of(OutputPath::find(path)), "not a regular file");
    }
    // Run with enough rights, a rename over /dev/null would replace the device for the whole
    // system, so the test checks that it is still one.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(names(), (std::vector<std::string>{"fifo.png", "null.png"}));
}

TEST_F(ReplacementFileTest, TheNewFileHasNoNameUntilItIsWhole) {
    // A probe: O_TMPFILE depends on the file system, and where it is lacking the expectation of an
    // empty directory below cannot hold.
    const int unnamed = open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed < 0) {
        GTEST_SKIP() << "this file system has no unnamed files (O_TMPFILE): "
                     << std::strerror(errno);
    }
    close(unnamed);
    Opened file(dir_ / "out.png");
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
    // Some file systems take no user attributes, so the later check is made only if this one was
    // stored. The length 6 leaves out the NUL, and the zeroed buffer of 16 supplies it when the
    // value is read back.
    const bool has_attributes = setxattr(target.c_str(), "user.origin", "survey", 6, 0) == 0;
    {
        Opened file(target);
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
    // The parent directory does not exist, so there is no stream, and commit() hands back the
    // earlier failure instead of claiming success.
    Opened file(dir_ / "missing" / "out.png");
    EXPECT_EQ(file.stream(), nullptr);
    EXPECT_EQ(reason_of(file.commit()),
              "cannot create a file beside it: No such file or directory");

    fs::create_symlink("loop", dir_ / "loop");
    Opened loop(dir_ / "loop");
    EXPECT_EQ(reason_of(loop.opened()),
              "cannot follow the link: Too many levels of symbolic links");
    EXPECT_EQ(names(), (std::vector<std::string>{"loop"}));
}

// A directory put at the name while the file is written: the rename fails,
// and asking again does not turn that into success.
TEST_F(ReplacementFileTest, AFailedCommitStaysFailed) {
    Opened file(dir_ / "out.png");
    ASSERT_GE(std::fputs("new", file.stream()), 0);
    // A file cannot be renamed over a directory. Opened is still alive at the checks, so it is the
    // failed commit, not the destructor, that has to leave no other name in the directory.
    fs::create_directories(dir_ / "out.png" / "inside");
    EXPECT_EQ(reason_of(file.commit()), "cannot replace: Is a directory");
    EXPECT_EQ(reason_of(file.commit()), "cannot replace: Is a directory");
    EXPECT_EQ(names(), std::vector<std::string>{"out.png"});
    EXPECT_TRUE(fs::is_directory(dir_ / "out.png" / "inside"));
}

}  // namespace
