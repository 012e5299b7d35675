#include <sys/stat.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "tool.h"

namespace {

// What FreeImage 3.18 writes at 24 bits, and formats it refuses them to.
const char* const WRITABLE[] = {"bmp", "jpg", "jpeg", "png", "ppm", "tga", "tif", "tiff", "webp"};
const char* const NOT_WRITABLE[] = {"gif", "hdr", "exr", "pfm", "wbmp", "pcx",
                                    "xyz", "pgm", "pbm", "jxr", "wdp",  "hdp"};

class OutputTest : public Blackbox {};

TEST_F(OutputTest, AnOutputNameThatCannotBeSavedToIsRefusedBeforeTheInputIsOpened) {
    struct Case {
        const char* name;
        const char* why;
    };
    const Case cases[] = {
        {"map", "the name has no extension to choose the format by"},
        {"map.", "the name has no extension to choose the format by"},
        {"grids.v2/map", "the name has no extension to choose the format by"},
        {"map.xyz", "no format goes by the extension 'xyz'"},
        {"map.pcx", "FreeImage can read PCX but not write it"},
        {"map.gif", "GIF cannot hold a 24-bit picture"},
        {"map.GIF", "GIF cannot hold a 24-bit picture"},
        {"map.hdr", "HDR cannot hold a 24-bit picture"},
        {"map.wbmp", "WBMP cannot hold a 24-bit picture"},
        // FreeImage would write a colour PPM under these names, which their readers refuse.
        {"map.pgm", "PGM cannot hold a 24-bit picture"},
        {"map.PBM", "PBM cannot hold a 24-bit picture"},
        {"map.jxr", "FreeImage cannot write JPEG-XR here: its writer fails every 24-bit picture"},
        {"map.wdp", "FreeImage cannot write JPEG-XR here: its writer fails every 24-bit picture"},
    };
    // Nobody writes to it: had the run read it, it would hang until the timeout.
    ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0600), 0);
    RunOptions options;
    options.timeout_seconds = HANG_SECONDS;
    std::filesystem::create_directory(path("grids.v2"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = this->run({"in.fifo", "-o", c.name, "-c", RULES}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(ECHO, run.out));
        const std::string start = "Cannot save to '" + std::string(c.name) + "': " + c.why +
                                  "; these extensions write 24-bit pictures: ";
        ASSERT_EQ(run.err.rfind(start, 0), 0U) << run.err;
        ASSERT_TRUE(run.err.ends_with(".\n" + COULD_NOT_SAVE)) << run.err;
        std::string list = ", ";
        list.append(run.err, start.size(),
                    run.err.size() - start.size() - 2 - COULD_NOT_SAVE.size());
        list += ',';
        for (const char* extension : WRITABLE) {
            EXPECT_NE(list.find(", " + std::string(extension) + ","), std::string::npos)
                << extension;
        }
        for (const char* extension : NOT_WRITABLE) {
            EXPECT_EQ(list.find(", " + std::string(extension) + ","), std::string::npos)
                << extension;
        }
        EXPECT_EQ(listing(), (std::vector<std::string>{"grids.v2", "in.fifo"}));
    }
}

TEST_F(OutputTest, AnOutputPathThatCannotBeWrittenIsRefusedBeforeTheInputIsOpened) {
    std::filesystem::create_directory(path("pictures.png"));
    write_file("file", "");
    struct Case {
        const char* name;
        const char* why;
    };
    const Case cases[] = {
        {"missing/map.png", "cannot create a file beside it: No such file or directory"},
        {"file/map.png", "cannot examine: Not a directory"},
        {"pictures.png", "cannot open: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = this->run({"absent.csv", "-o", c.name, "-c", RULES});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(ECHO, run.out));
        EXPECT_TRUE(same_bytes(
            "Cannot save to '" + std::string(c.name) + "': " + c.why + ".\n" + COULD_NOT_SAVE,
            run.err));
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"file", "pictures.png"}));
    EXPECT_TRUE(std::filesystem::is_empty(path("pictures.png")));
}

TEST_F(OutputTest, AFailedSaveGivesTheLibrarysReason) {
    struct Case {
        const char* name;
        std::size_t width;
        const char* why;
    };
    const Case cases[] = {
        {"small.j2k", 3,
         "J2K: Error: Number of resolutions is too high in comparison to the size of tiles; J2K: "
         "Failed to encode image"},
        {"small.ico", 3, "ICO: Unsupported icon size: width x height = 3 x 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("in.csv", std::string(c.width - 1, ',') + "\n1");
        write_file(c.name, "old bytes");
        const ToolRun run = this->run({"in.csv", "-o", c.name, "-c", RULES});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(ECHO, run.out));
        EXPECT_TRUE(same_bytes(
            "Cannot save to '" + std::string(c.name) + "': " + c.why + ".\n" + COULD_NOT_SAVE,
            run.err));
        EXPECT_EQ(read_file(c.name), "old bytes");
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.csv", "small.ico", "small.j2k"}));
}

TEST_F(OutputTest, APictureLargerThanItsFormatHoldsIsRefusedBeforeItIsDrawn) {
    struct Case {
        const char* name;
        std::uint64_t side;  // the largest the format holds
        const char* format;
    };
    const Case cases[] = {
        {"big.tga", 65535, "TARGA"}, {"big.ico", 256, "ICO"},     {"big.jpg", 65500, "JPEG"},
        {"big.jng", 65500, "JNG"},   {"big.webp", 16383, "WebP"}, {"big.png", 1000000, "PNG"},
        {"big.psd", 30000, "PSD"},   {"big.psb", 300000, "PSB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One pixel too many each way: a picture of up to 3 TB, which only a
        // refusal before the drawing can answer at once.
        const std::string side = std::to_string(c.side + 1);
        write_file("in.csv", std::string(c.side, ',') + std::string(c.side + 1, '\n'));
        write_file(c.name, "old bytes");
        const ToolRun run = this->run({"in.csv", "-o", c.name, "-c", RULES});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(ECHO, run.out));
        std::ostringstream expected;
        expected << "Cannot save to '" << c.name << "': " << c.format << " holds at most " << c.side
                 << " x " << c.side << " pixels; this picture is " << side << " x " << side << ".\n"
                 << COULD_NOT_SAVE;
        EXPECT_TRUE(same_bytes(expected.str(), run.err));
        EXPECT_EQ(read_file(c.name), "old bytes");
        std::filesystem::remove(path(c.name));
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"in.csv"});
}

TEST_F(OutputTest, TheSizesThatUsedToBeCutAreRefused) {
    struct Case {
        std::string grid;
        const char* output;
        const char* why;
    };
    const Case cases[] = {
        // FreeImage's writer kept the low 16 bits: a 4464 x 2 file, and status 0.
        {std::string(69999, ',') + "\n1\n1", "map.tga",
         "TARGA holds at most 65535 x 65535 pixels; this picture is 70000 x 2"},
        // BMP counts the bytes of its pixels in 32 bits: 4.8 GB became 505 MB.
        {std::string(39999, ',') + std::string(40000, '\n'), "big.bmp",
         "BMP holds at most 4294967241 bytes of pixels; this picture is 40000 x 40000, "
         "4800000000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        write_file("in.csv", c.grid);
        const ToolRun run = this->run({"in.csv", "-o", c.output, "-c", RULES});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(
            "Cannot save to '" + std::string(c.output) + "': " + c.why + ".\n" + COULD_NOT_SAVE,
            run.err));
        EXPECT_EQ(listing(), std::vector<std::string>{"in.csv"});
    }
}

TEST_F(OutputTest, InputWithoutEndIsRefusedAsSoonAsItIsTooLargeAPicture) {
    struct Case {
        const char* command;
        const char* refusal;
    };
    const Case cases[] = {
        // A device: its rows grow until the format's limit stops them.
        {R"(tessera /dev/urandom -o noise.png -c "$0")",
         "Cannot save to 'noise\\.png': PNG holds at most 1000000 x 1000000 pixels; this picture "
         "is [0-9]+ x at least [0-9]+"},
        // An endless grid through a pipe.
        {R"(yes 1 | tessera /dev/stdin -o map.tga -c "$0")",
         "Cannot save to 'map\\.tga': TARGA holds at most 65535 x 65535 pixels; this picture is 1 "
         "x at least [0-9]+"},
        // A width line without end.
        {R"(yes , | tr -d '\n' | tessera /dev/stdin -o map.tga -c "$0")",
         "Cannot save to 'map\\.tga': TARGA holds at most 65535 x 65535 pixels; this picture is "
         "at least [0-9]+ x at least 1"},
    };
    RunOptions options;
    options.executable = "/bin/sh";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ToolRun run = this->run({"-c", c.command, RULES}, options);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(std::regex_match(
            run.err, std::regex(std::string(c.refusal) + "\\.\nCould not save image\\.\n")))
            << run.err;
        EXPECT_EQ(listing(), std::vector<std::string>{});
    }
}

// How soon a status line shows is the machine's: a run whose line must show
// is held in its input, a FIFO it reads to the end of, until the test has seen
// the line. A grid of noise gives the run's threads, and its save, work to do.
class NoiseGridTest : public Blackbox {
  protected:
    // A grid of noise, which FreeImage takes a while to save as PNG.
    [[nodiscard]] std::string slow_grid(int side) const {
        const std::string keys = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        rules_ = "<default>=000000";
        std::mt19937 random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same grid every run
        for (const char key : keys) {
            rules_.append(";").append(1, key).append("=");
            rules_.append(std::to_string(100000 + random() % 899999));
        }
        std::string grid = std::string(side - 1, ',');
        for (int y = 0; y < side; ++y) {
            grid += '\n';
            for (int x = 0; x < side; ++x) {
                if (x != 0) {
                    grid += ',';
                }
                grid += keys[random() % keys.size()];
            }
        }
        return grid;
    }

    void write_slow_grid(int side = 2500) const {
        side_ = side;
        write_file("in.csv", slow_grid(side));
    }

    // Opens the FIFO held.csv once the run opens it, writes `grid` into it and
    // keeps it open: the run reads the grid and waits for its end, which the
    // test gives by closing the descriptor returned (-1 when the run never opened it).
    [[nodiscard]] int hold_input(const std::string& grid) const {
        int fifo = -1;
        // Without O_NONBLOCK the open would wait for a run that may never open it.
        const bool opened = wait_until([&] {
            fifo = open(path("held.csv").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fifo >= 0;
        });
        if (!opened || fcntl(fifo, F_SETFL, 0) != 0) {
            return -1;
        }
        for (std::size_t done = 0; done < grid.size();) {
            const ssize_t put = write(fifo, grid.data() + done, grid.size() - done);
            if (put <= 0) {
                break;  // the run stopped reading, which the test sees in its end
            }
            done += static_cast<std::size_t>(put);
        }
        return fifo;
    }

    void make_held_input() const { ASSERT_EQ(mkfifo(path("held.csv").c_str(), 0600), 0); }

    mutable std::string rules_;
    mutable int side_ = 2500;
};

// How long a save lasts is the machine's too: a run to be stopped in its save
// is stopped there when it is seen saving, and run again on a larger grid when
// its save ended first.
class SlowSaveTest : public NoiseGridTest {
  protected:
    // Whether the tool has a file open in the test's directory that has no
    // name there (O_TMPFILE) or a temporary one: its picture being saved.
    [[nodiscard]] bool saving(pid_t tool) const {
        const std::string fds = "/proc/" + std::to_string(tool) + "/fd";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
            const std::string target = std::filesystem::read_symlink(entry.path(), error);
            if (target.starts_with(path("").string()) &&
                (target.ends_with(" (deleted)") ||
                 target.find("/.tessera-") != std::string::npos)) {
                return true;
            }
        }
        return false;
    }

    // Stops the tool once it is seen saving; whether it was stopped in the
    // save, and not after it, when the save ended before the stop came.
    [[nodiscard]] bool stopped_in_save(pid_t tool) const {
        if (!wait_until([&] { return saving(tool) || has_ended(tool); })) {
            return false;
        }
        kill(tool, SIGSTOP);
        return wait_until([&] { return is_stopped(tool) || has_ended(tool); }) &&
               is_stopped(tool) && saving(tool);
    }

    // Runs the slow save over an old out.png and sends `signal_number` into it,
    // while it is stopped in the save, so that the save cannot end before the
    // signal comes; continued with the signal pending. On a terminal, the input
    // is held until a status line shows. A save that ended before the stop is
    // made again on a grid twice as wide, up to a grid of 16 times the pixels.
    ToolRun interrupt_save(int signal_number, bool& stopped_in_the_save,
                           unsigned terminal_columns = 0) const {
        const int first_side = side_;
        for (int side = first_side;; side *= 2) {
            write_file("out.png", OLD_PICTURE);
            RunOptions options;
            options.terminal.columns = terminal_columns;
            bool in_save = false;
            auto interrupt = [&, signal_number](pid_t tool) {
                in_save = stopped_in_save(tool);
                if (in_save) {
                    kill(tool, signal_number);
                }
                kill(tool, SIGCONT);
            };
            std::string input = "in.csv";
            std::string grid;
            if (terminal_columns == 0) {
                options.while_running = interrupt;
            } else {
                input = "held.csv";
                grid = slow_grid(side);
                options.terminal.at = [&, interrupt](pid_t tool, int terminal, std::string& shown) {
                    const int held = hold_input(grid);
                    EXPECT_TRUE(read_until(terminal, shown, "\033[K")) << shown;
                    close(held);
                    interrupt(tool);
                };
            }
            ToolRun run = this->run({input, "-o", "out.png", "-c", rules_}, options);
            stopped_in_the_save = in_save;
            if (in_save || side >= first_side * 4) {
                return run;
            }
            if (terminal_columns == 0) {
                write_slow_grid(side * 2);
            }
        }
    }

    static constexpr const char* OLD_PICTURE = "the old picture";
};

TEST_F(SlowSaveTest, ASignalDuringTheSaveLeavesNothingAndEndsTheRunByIt) {
    write_slow_grid();
    // Every signal that ends a run, and SIGKILL, which no handler sees.
    for (const int signal_number : {SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGPOLL, SIGPROF, SIGQUIT,
                                    SIGTERM, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal_number));
        bool stopped_in_the_save = false;
        const ToolRun run = interrupt_save(signal_number, stopped_in_the_save);
        EXPECT_TRUE(stopped_in_the_save);
        EXPECT_EQ(run.signal, signal_number);
        EXPECT_EQ(run.status, 128 + signal_number);
        EXPECT_EQ(read_file("out.png"), OLD_PICTURE);
        EXPECT_EQ(listing(), (std::vector<std::string>{"in.csv", "out.png"}));
    }
}

// The bytes written to a pipe or FIFO that its reader has not taken yet.
int unread_bytes(int fd) {
    int bytes = -1;
    return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

const std::string ERASE_LINE = "\r\033[K";

// The line shows while the input is held; the save's phase shows where the
// save lasts past a rewrite, so the grid grows until it does.
TEST_F(SlowSaveTest, ATerminalShowsWhereTheRunIsAndEndsAsAPlainRun) {
    SKIP_UNLESS_TERMINAL();
    make_held_input();
    ToolRun run;
    for (int side = 2500; side <= 10000; side *= 2) {
        SCOPED_TRACE(side);
        const std::string grid = slow_grid(side);
        write_file("in.csv", grid);
        RunOptions options;
        options.terminal.columns = 48;
        options.terminal.at = [&](pid_t, int terminal, std::string& shown) {
            const int held = hold_input(grid);
            EXPECT_TRUE(read_until(terminal, shown, "\033[K", 2)) << shown;
            close(held);
        };
        run = this->run({"held.csv", "-o", "out.png", "-c", rules_}, options);
        ASSERT_EQ(run.status, 0) << run.terminal;
        // Status lines, each rewritten in place and never wider than the terminal,
        // and last of all an erase: the terminal then shows what a plain run shows.
        EXPECT_TRUE(run.terminal.ends_with(ERASE_LINE)) << run.terminal;
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = run.terminal.find('\r', at)) != std::string::npos; ++at) {
            const std::size_t end = run.terminal.find("\033[K", at);
            ASSERT_NE(end, std::string::npos);
            EXPECT_LE(end - at - 1, 47U) << run.terminal.substr(at + 1, end - at - 1);
            ++lines;
        }
        EXPECT_GE(lines, 3U);
        EXPECT_TRUE(same_bytes("", without_status_line(run.terminal)));
        if (run.terminal.find("\rsaving PNG  ") != std::string::npos) {
            break;
        }
    }
    EXPECT_NE(run.terminal.find("\rsaving PNG  "), std::string::npos) << run.terminal;
    EXPECT_TRUE(load_picture("out.png").has_value());

    // Standard error elsewhere than a terminal holds what it always held.
    const ToolRun plain = this->run({"in.csv", "-o", "plain.png", "-c", rules_});
    EXPECT_EQ(plain.status, 0);
    EXPECT_TRUE(same_bytes("", plain.err));
    EXPECT_TRUE(read_file("out.png") == read_file("plain.png"));
}

// A terminal that cannot erase a line (TERM dumb, or none) gets no status
// line, and no escape byte; what a run tells it after the save still comes.
// The input is held past the time a line would show (a wait of the test's
// own, as no line shows to wait for).
TEST_F(NoiseGridTest, ADumbTerminalGetsNoEscapeSequence) {
    SKIP_UNLESS_TERMINAL();
    make_held_input();
    const std::string grid = slow_grid(500);
    for (const char* term : {"dumb", ""}) {
        SCOPED_TRACE(term);
        RunOptions options;
        options.terminal.columns = 80;
        options.environment = {{"TERM", term}};
        options.terminal.at = [&](pid_t, int, std::string&) {
            const int held = hold_input(grid);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            close(held);
        };
        const ToolRun run = this->run({"held.csv", "-o", "out.png", "-c", rules_ + " x"}, options);
        ASSERT_EQ(run.status, 0) << run.terminal;
        EXPECT_EQ(run.terminal.find('\033'), std::string::npos) << run.terminal;
        EXPECT_NE(run.terminal.find("tessera: 1 word of the rule text"), std::string::npos)
            << run.terminal;
    }
}

TEST_F(SlowSaveTest, ASignalThatEndsTheRunErasesTheStatusLine) {
    SKIP_UNLESS_TERMINAL();
    make_held_input();
    bool stopped_in_the_save = false;
    const ToolRun run = interrupt_save(SIGTERM, stopped_in_the_save, 80);
    EXPECT_TRUE(stopped_in_the_save);
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_NE(run.terminal.find("\033[K"), std::string::npos) << run.terminal;
    EXPECT_TRUE(run.terminal.ends_with(ERASE_LINE)) << run.terminal;
    EXPECT_EQ(read_file("out.png"), OLD_PICTURE);
}

TEST_F(SlowSaveTest, AMessageOnATerminalComesAfterTheStatusLineIsErased) {
    SKIP_UNLESS_TERMINAL();
    make_held_input();
    const std::string grid = slow_grid(2500);
    RunOptions options;
    options.terminal.columns = 100;
    options.limits.file_size = rlim_t{3} << 20;  // the save fails part of the way through
    options.terminal.at = [&](pid_t, int terminal, std::string& shown) {
        const int held = hold_input(grid);
        EXPECT_TRUE(read_until(terminal, shown, "\033[K")) << shown;
        close(held);
    };
    const ToolRun run = this->run({"held.csv", "-o", "out.png", "-c", rules_}, options);
    EXPECT_EQ(run.status, 1);
    const std::string message =
        as_shown("Cannot save to 'out.png': cannot write: File too large.\n" + COULD_NOT_SAVE);
    ASSERT_TRUE(run.terminal.ends_with(message)) << run.terminal;
    const std::string before = run.terminal.substr(0, run.terminal.size() - message.size());
    EXPECT_NE(before.find("\033[K"), std::string::npos) << run.terminal;
    EXPECT_TRUE(before.ends_with(ERASE_LINE)) << run.terminal;
}

// Under a process limit, or a pids group's, no thread can be started: the
// run draws on its own thread and shows no status line, and its picture is
// the one every thread draws.
TEST_F(NoiseGridTest, ThreadsThatCannotBeHadLeaveTheWorkToTheMainThread) {
    SKIP_UNLESS_TERMINAL();
    write_slow_grid();
    const ToolRun free_run = this->run({"in.csv", "-o", "free.png", "-c", rules_});
    ASSERT_EQ(free_run.status, 0) << free_run.err;
    RunOptions limited;
    limited.terminal.columns = 80;
    ASSERT_TRUE(hold_to_one_process(limited));
    const ToolRun run = this->run({"in.csv", "-o", "limited.png", "-c", rules_}, limited);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(same_bytes("", run.terminal));
    EXPECT_EQ(read_file("limited.png"), read_file("free.png"));

    const ControlGroup group("pids");
    if (!group.made()) {
        GTEST_SKIP() << "no pids group for the second case: " << group.why();
    }
    ASSERT_TRUE(group.set("pids.max", "1"));
    RunOptions in_group;
    in_group.terminal.columns = 80;
    in_group.executable = "/bin/sh";
    in_group.environment = limited.environment;
    const ToolRun grouped = this->run(
        {"-c", group.enter() + " && exec tessera in.csv -o grouped.png -c \"$0\"", rules_},
        in_group);
    EXPECT_EQ(grouped.status, 0);
    EXPECT_TRUE(same_bytes("", grouped.terminal));
    EXPECT_EQ(read_file("grouped.png"), read_file("free.png"));
}

// Ctrl-Z in a shell with job control, then bg: the line is erased before the
// run stops, and from then on, in the background, the run writes nothing to
// the terminal, whose line holds the shell's prompt.
TEST_F(SlowSaveTest, AStoppedRunLeavesTheTerminalToTheShell) {
    SKIP_UNLESS_TERMINAL();
    make_held_input();
    const std::string grid = slow_grid(2500);
    RunOptions options;
    options.terminal.columns = 100;
    options.executable = "/bin/bash";
    options.timeout_seconds = HANG_SECONDS;
    bool stopped = false;
    options.terminal.at = [&](pid_t, int terminal, std::string& shown) {
        // Once the first status line shows, Ctrl-Z, and the grid's last byte,
        // which ends the read that ThreadSanitizer holds the handler back for;
        // the input's end once the run is in the background, where it draws
        // and saves the whole grid.
        const int held = hold_input(grid.substr(0, grid.size() - 1));
        stopped = read_until(terminal, shown, "\033[K") && write(terminal, "\x1a", 1) == 1 &&
                  write(held, &grid.back(), 1) == 1 && read_until(terminal, shown, "stopped: 148");
        close(held);
    };
    const ToolRun run = this->run({"-c",
                                   "set -m\n"
                                   "tessera held.csv -o out.png -c \"$0\" >/dev/null\n"
                                   "echo \"stopped: $?\" >&2\n"
                                   "bg >/dev/null\n"
                                   "wait\n"
                                   "echo \"ended: $?\" >&2",
                                   rules_},
                                  options);
    ASSERT_TRUE(stopped) << run.terminal;
    // The shell's lines on the terminal tell when the run stopped and ended.
    const std::string shown = run.terminal;
    const std::size_t stop = shown.find("stopped: 148");  // 128 + SIGTSTP
    ASSERT_NE(stop, std::string::npos) << shown;
    EXPECT_NE(shown.find("ended: 0", stop), std::string::npos) << shown;
    // Erased before the stop; after it, nothing of the run's.
    const std::size_t last_line = shown.rfind("\033[K", stop);
    ASSERT_NE(last_line, std::string::npos);
    EXPECT_EQ(shown.substr(last_line - 1, ERASE_LINE.size()), ERASE_LINE) << shown;
    EXPECT_EQ(shown.find("\033[K", stop), std::string::npos) << shown;
    EXPECT_EQ(shown.find("saving", stop), std::string::npos) << shown;
    EXPECT_TRUE(load_picture("out.png").has_value());
}

// Signals into a run held in its input, a FIFO: no save to wait for.
class SignalTest : public Blackbox {};

TEST_F(SignalTest, ASignalBeforeTheSaveEndsTheRunByIt) {
    // The tool waits in the middle of its input until the signal comes.
    ASSERT_EQ(mkfifo(path("in.csv").c_str(), 0600), 0);
    write_file("out.png", "the old picture");
    RunOptions options;
    options.while_running = [&](pid_t tool) {
        const int fifo = open(path("in.csv").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
        ASSERT_EQ(write(fifo, "a,b\n1,", 6), 6);
        EXPECT_TRUE(wait_until([&] { return unread_bytes(fifo) == 0; }));  // it is reading
        kill(tool, SIGTERM);
        close(fifo);
    };
    const ToolRun run = this->run({"in.csv", "-o", "out.png", "-c", RULES}, options);
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_TRUE(same_bytes(ECHO, run.out));
    EXPECT_EQ(read_file("out.png"), "the old picture");
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.csv", "out.png"}));
}

TEST_F(SignalTest, ASignalTheRunWasStartedIgnoringStaysIgnored) {
    ASSERT_EQ(mkfifo(path("in.csv").c_str(), 0600), 0);
    RunOptions options;
    options.ignored_signals = {SIGHUP};  // as under nohup
    options.while_running = [&](pid_t tool) {
        const int fifo = open(path("in.csv").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
        ASSERT_EQ(write(fifo, "a,b\n1,", 6), 6);
        EXPECT_TRUE(wait_until([&] { return unread_bytes(fifo) == 0; }));  // it is reading
        kill(tool, SIGHUP);  // discarded at once: an ignored signal is never pending
        ASSERT_EQ(write(fifo, "1\n", 2), 2);
        close(fifo);
    };
    const ToolRun run = this->run({"in.csv", "-o", "out.png", "-c", RULES}, options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(load_picture("out.png").has_value());
}

}  // namespace
