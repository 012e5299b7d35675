#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"

/// What one run of the built binary did.
struct ToolRun {
    int status = -1;  // exit status, or 128 + signal number
    int signal = 0;   // the signal that ended it, 0 if it exited
    std::string out;
    std::string err;
    std::string terminal;  // what reached the terminal, when standard error was one
};

/// Where the tool's standard output goes; `out` is empty unless captured.
enum class StandardOutput : std::uint8_t { captured, full_device, closed, broken_pipe };

/// What the tool may use, as setrlimit sets it; unset: what this process has.
struct Limits {
    std::optional<rlim_t> file_size;
    std::optional<rlim_t> address_space;
    std::optional<rlim_t> processes;  // RLIMIT_NPROC: the processes and threads of its user
};

/// Standard error a terminal this wide, in the foreground; what it shows lands
/// in ToolRun::terminal. No terminal while `columns` is 0.
struct Terminal {
    unsigned columns = 0;
    // Called with the process's id and the terminal's other end before the
    // rest is read, to wait for what it shows or type into it; what it reads
    // from it goes into the string it is given.
    std::function<void(pid_t tool, int terminal, std::string& shown)> at;
};

struct RunOptions {
    std::vector<std::pair<std::string, std::string>> environment;  // added to a clean one;
                                                                   // TERM "" leaves it unset
    std::optional<std::string> program_name = "tessera";           // argv[0]; none: argc 0
    std::string executable;             // another program to run, with the tool first on its PATH
    bool as_unprivileged_user = false;  // when the tests run as root, run as nobody
    std::optional<std::string> input;   // standard input, through a pipe; else /dev/null
    StandardOutput standard_output = StandardOutput::captured;
    std::vector<int> ignored_signals;  // as nohup and background jobs start a process
    Limits limits;
    Terminal terminal;
    std::function<void(pid_t)> while_running;  // called with the process's id before the wait
    unsigned timeout_seconds = 0;  // > 0: killed (SIGKILL) when it has not ended by then
};

/// A decoded picture: rows top to bottom, each pixel 0xRRGGBB.
struct DecodedPicture {
    unsigned bits_per_pixel = 0;
    std::vector<std::vector<std::uint32_t>> rows;
};

/// Each test gets its own directory, which the binary runs in; it is removed
/// when the test passes and kept, with its path printed, when it fails.
class Blackbox : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    [[nodiscard]] ToolRun run(const std::vector<std::string>& args,
                              const RunOptions& options = {}) const;
    /// `run` in its two halves: the process started in the test's directory
    /// with its streams, then fed, watched, waited for and its streams read.
    struct StartedRun {
        pid_t child = -1;
        int out = -1;  // memfds that its standard output and error land in
        int err = -1;
        int input = -1;     // with RunOptions::input: the pipe it reads
        int terminal = -1;  // with a terminal: its other end
    };
    [[nodiscard]] StartedRun start(const std::vector<std::string>& args,
                                   const RunOptions& options) const;
    [[nodiscard]] static ToolRun finish(const StartedRun& started, const RunOptions& options);
    /// Runs `script` with bash (set -e) in the test's directory, the programs
    /// and the test scripts (tests/blackbox/scripts) on its PATH.
    [[nodiscard]] ToolRun shell(const std::string& script) const;
    /// The same in a mount namespace of its own, so that nothing it mounts
    /// stays; exit status 77 where none can be had (a chroot whose root is no
    /// mount point). `words` are its $1 and on.
    [[nodiscard]] ToolRun shell_in_own_mounts(const std::string& script,
                                              const std::vector<std::string>& words = {}) const;
    /// What is under `directory`, sorted, to show that nothing of it changed:
    /// each file's bytes' digest, after every entry with its kind, owner,
    /// group and rights unless only `Held::bytes`; `find_tests` (find's
    /// words, quoted for the shell) narrows what is looked at.
    enum class Held : std::uint8_t { bytes, entries_and_bytes };
    [[nodiscard]] std::string fingerprint(const std::string& directory,
                                          Held held = Held::entries_and_bytes,
                                          const std::string& find_tests = "") const;

    [[nodiscard]] std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    void write_file(const std::string& name, const std::string& bytes) const;
    [[nodiscard]] std::string read_file(const std::string& name) const;
    /// The names in the test's directory, sorted.
    [[nodiscard]] std::vector<std::string> listing() const;
    /// Null when the file is missing or not a picture FreeImage reads.
    [[nodiscard]] std::optional<DecodedPicture> load_picture(const std::string& name) const;
    /// `options` held to one process of its user, this one (RLIMIT_NPROC), so
    /// that no thread can be started: as nobody where the tests run as root,
    /// whom the limit does not hold, the test's directory opened to them; false
    /// where it could not be. LeakSanitizer's check, which needs a thread, is off.
    [[nodiscard]] bool hold_to_one_process(RunOptions& options) const;

    /// Where strace stops a run: as it enters the `when`th call of `syscall`,
    /// on any of its threads or on its first thread alone (the programs it
    /// starts are never traced then).
    struct StopAt {
        // NOLINTNEXTLINE(google-explicit-constructor): a syscall's name alone is one
        StopAt(std::string syscall_name, int nth = 1, bool any_thread = true,
               std::string injection = {})
            : syscall(std::move(syscall_name)),
              when(nth),
              all_threads(any_thread),
              also_inject(std::move(injection)) {}
        std::string syscall;
        int when;
        bool all_threads;
        std::string also_inject;  // another syscall's injection, "renameat2:error=EINVAL:when=2"
    };
    static bool strace_missing();
    /// Runs `args` (the program, tessera or tessera-view, then its words)
    /// under strace, which stops it (SIGSTOP) at `at`; `meanwhile` runs with
    /// the stopped process's id, and the run goes on after. Its standard error
    /// ends in strace's own where strace cannot trace ("ptrace").
    [[nodiscard]] ToolRun stopped_at(const StopAt& at, std::vector<std::string> args,
                                     const std::function<void(pid_t)>& meanwhile) const;

  private:
    TempDir temp_{"tessera-test"};
    std::filesystem::path dir_;
};

/// A control group of the test's own for one controller ("memory", "pids"),
/// made beneath the group this process is in (cgroup v2, or v1's hierarchy of
/// that controller), and removed when done. Without one, `why()` says why.
class ControlGroup {
  public:
    explicit ControlGroup(const std::string& controller);
    ~ControlGroup();
    ControlGroup(const ControlGroup&) = delete;
    ControlGroup& operator=(const ControlGroup&) = delete;

    [[nodiscard]] bool made() const { return !path_.empty(); }
    [[nodiscard]] const std::string& why() const { return why_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] bool unified() const { return unified_; }
    /// Writes `value` to the group's `file`; false if the system refused it.
    [[nodiscard]] bool set(const std::string& file, const std::string& value) const;
    /// A shell command that moves the shell into the group: "echo $$ > …/cgroup.procs".
    [[nodiscard]] std::string enter() const;

  private:
    std::filesystem::path path_;
    std::string why_;
    bool unified_ = false;
};

/// How long a test waits for a state before it calls the run hung: far past
/// what a run takes on a slow, busy or sanitized machine, since only a fault
/// of the tool's may meet it.
inline constexpr unsigned HANG_SECONDS = 600;

/// Reads `terminal` into `shown` until `wanted` is there (`times` times), the terminal closes or
/// HANG_SECONDS have passed; whether `wanted` came.
bool read_until(int terminal, std::string& shown, const std::string& wanted, std::size_t times = 1);

/// Why no pseudo-terminal can be opened here (a container without /dev/pts,
/// say), or nothing when one can.
const std::string& no_terminal_reason();

#define SKIP_UNLESS_TERMINAL()                                               \
    if (!no_terminal_reason().empty()) {                                     \
        GTEST_SKIP() << "needs a pseudo-terminal: " << no_terminal_reason(); \
    }

/// Polls `state` until it holds or HANG_SECONDS have passed; whether it held.
bool wait_until(const std::function<bool()>& state);

/// Whether the process `tool` is stopped (by SIGSTOP or a terminal's stop).
bool is_stopped(pid_t tool);

/// Whether the process `tool` has ended and waits to be reaped (or is gone).
bool has_ended(pid_t tool);

/// The bytes of a file, as far as it can be read; empty when it cannot be opened.
std::string read_whole_file(const std::string& path);

/// Decodes a picture file; null when it is missing or not a picture FreeImage reads.
std::optional<DecodedPicture> load_picture_file(const std::string& file);

/// The README and the guide it links to, whose blocks the tests run.
std::vector<std::filesystem::path> documents();

/// The shell block that follows `marker` in the README or the guide.
std::string readme_block(const std::string& marker);

/// A grid of `width` x `height` cells as tessera reads it (its width line,
/// then its rows), each cell's key as `key_at(column, row)` gives it.
std::string grid_of(int width, int height, const std::function<std::string(int, int)>& key_at);

/// A count as a page's legend writes it: 49,700.
std::string grouped(std::uint64_t count);

/// Such a grid of squares of 10 cells, of keys 1 and 2 in turn.
std::string checkerboard_grid(int width, int height);

/// What a terminal showed less the status line: each of its segments ("\r"
/// text "\033[K") and its erase taken out. How soon it shows is the machine's
/// speed, not the tool's; what a run tells around it stays as it came.
std::string without_status_line(const std::string& terminal);

/// What a terminal shows of `text`: each line end turned into CR LF.
std::string as_shown(std::string text);

/// Shows both sides, escapes included, when two byte strings differ.
testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual);

/// The usage text for the program name `tessera`.
extern const std::string USAGE;

/// The rules most tests draw with, what the tool echoes of them, and the line
/// after every reason why no picture was made or saved.
inline const std::string RULES = "<default>=00FF00;1=FF0000";
inline const std::string ECHO = " 65280\n1 16711680\n";
inline const std::string COULD_NOT_SAVE = "Could not save image.\n";
inline constexpr std::uint32_t RED = 0xFF0000;
inline constexpr std::uint32_t GREEN = 0x00FF00;
