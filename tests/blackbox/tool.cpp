#include "tool.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;

const std::string USAGE =
    "Usage: tessera <inputfile> [options]\n"
    " -h --help          Display this usage information.\n"
    " -o --output <file> Set the output file name.\n"
    " -c --colors <rule> Set the desired transformation rules, e.g.:\n"
    "                    -c \"<default>=00FF00;1=FF0000;2=000000\" will transform\n"
    "                    all the ones into red pixels, all the twos into black\n"
    "                    pixels, and everything else into green pixels.\n";

namespace {

// Brings the picture library up before the first test and down after the last, so that
// load_picture_file can rely on it in any test.
class FreeImageEnvironment : public testing::Environment {
  public:
    // TRUE keeps external plugins out, so decoding does not depend on what is installed beside the
    // library.
    void SetUp() override { FreeImage_Initialise(TRUE); }
    void TearDown() override { FreeImage_DeInitialise(); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// for its initializer, which registers the environment before main runs.
[[maybe_unused]] testing::Environment* const FREEIMAGE =
    testing::AddGlobalTestEnvironment(new FreeImageEnvironment);

// Makes invisible bytes readable in a failure message. A line feed is written as \n and also
// breaks the line, so "a\r\n" becomes a\x0d\n followed by a real line break.
std::string escaped(const std::string& bytes) {
    std::string shown;
    // The bytes are taken as unsigned, since a negative char would fail the range test for high
    // bytes and index HEX out of its bounds.
    for (const unsigned char c : bytes) {
        if (c == '\n') {
            shown += "\\n\n";
        } else if (c == '\\') {
            shown += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            static const char HEX[] = "0123456789abcdef";
            shown += {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

std::string drain(int fd) {
    std::string bytes;
    // The child wrote through a duplicate of this descriptor, which shares its file offset, so the
    // offset stands at the end of the output until it is set back.
    lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return bytes;
}

// Waits for the child's end; a child still running after `timeout_seconds`
// (when not 0) is killed, so that a test of a run that would hang fails instead.
void wait_for(pid_t child, unsigned timeout_seconds, int& wait_status) {
    if (timeout_seconds == 0) {
        waitpid(child, &wait_status, 0);
        return;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    // With WNOHANG, 0 means the child is still running; its pid or an error ends the loop.
    while (waitpid(child, &wait_status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(child, SIGKILL);
            // The killed child is still reaped, and wait_status then carries SIGKILL, which run
            // reports as signal 9 and status 137.
            waitpid(child, &wait_status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A clean environment: the PATH given, the C locale, a sanitized build's
// settings and a terminal's TERM unless the test sets its own, then the test's.
std::vector<std::string> environment_for(const RunOptions& options,
                                         const std::string& path_variable) {
    std::vector<std::string> environment = {path_variable, "LC_ALL=C"};
    // A sanitized build's settings reach the tool as well, unless the test sets its own.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const bool own = std::ranges::any_of(
            options.environment, [&](const auto& entry) { return entry.first == name; });
        if (const char* value = std::getenv(name); value != nullptr && !own) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    // A terminal, as a terminal emulator sets it, unless the test sets its own.
    const bool own_term = std::ranges::any_of(
        options.environment, [](const auto& entry) { return entry.first == "TERM"; });
    if (options.terminal.columns > 0 && !own_term) {
        environment.emplace_back("TERM=xterm-256color");
    }
    for (const auto& [name, value] : options.environment) {
        if (name == "TERM" && value.empty()) {
            continue;  // unset
        }
        environment.push_back(name);
        environment.back().append("=").append(value);
    }
    return environment;
}

}  // namespace

std::vector<std::filesystem::path> documents() {
    const std::filesystem::path readme = TESSERA_README;
    return {readme, readme.parent_path() / "docs" / "guide.md"};
}

std::string grid_of(int width, int height, const std::function<std::string(int, int)>& key_at) {
    std::string grid(static_cast<std::size_t>(width - 1), ',');
    for (int row = 0; row < height; ++row) {
        grid += '\n';
        for (int column = 0; column < width; ++column) {
            grid += column > 0 ? "," : "";
            grid += key_at(column, row);
        }
    }
    return grid;
}

std::string grouped(std::uint64_t count) {
    const std::string digits = std::to_string(count);
    std::string text;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        if (at > 0 && (digits.size() - at) % 3 == 0) {
            text += ',';
        }
        text += digits[at];
    }
    return text;
}

std::string checkerboard_grid(int width, int height) {
    return grid_of(width, height, [](int column, int row) {
        return (column / 10 + row / 10) % 2 == 0 ? "1" : "2";
    });
}

std::string readme_block(const std::string& marker) {
    std::string readme;
    for (const std::filesystem::path& document : documents()) {
        readme += read_whole_file(document) + "\n";
    }
    const std::size_t at = readme.find(marker);
    const std::size_t start = readme.find("```sh\n", at);
    const std::size_t end = readme.find("```\n", start + 6);
    if (at == std::string::npos || start == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << "no block after " << marker;
        return {};
    }
    return readme.substr(start + 6, end - start - 6);
}

// Cuts the text into pieces that each end before the next carriage return, line feed or escape. A
// piece that begins with a carriage return and ends right at an erase-to-end sequence is a status
// line and is dropped with that sequence; every other piece is copied unchanged.
std::string without_status_line(const std::string& terminal) {
    static constexpr std::string_view ERASE_TO_END = "\033[K";
    std::string rest;
    for (std::size_t at = 0; at < terminal.size();) {
        // Searching from at + 1 makes each piece at least one byte long, so the loop moves on even
        // when it stands on a separator.
        const std::size_t end = terminal.find_first_of("\r\n\033", at + 1);
        if (terminal[at] == '\r' && end != std::string::npos &&
            terminal.compare(end, ERASE_TO_END.size(), ERASE_TO_END) == 0) {
            at = end + ERASE_TO_END.size();
            continue;
        }
        // Without a further separator, end is npos: append then takes the whole rest, and at =
        // npos ends the loop.
        rest.append(terminal, at, end == std::string::npos ? end : end - at);
        at = end;
    }
    return rest;
}

// A terminal by default shows each line feed as carriage return and line feed, so expected text
// gets the same change. For "a\n", the insertion at 1 gives "a\r\n", and the step of 2 lands
// behind the line feed instead of finding it again.
std::string as_shown(std::string text) {
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) {
        text.insert(at, 1, '\r');
    }
    return text;
}

testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual) {
    if (expected == actual) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "expected:\n"
                                       << escaped(expected) << "\nactual:\n"
                                       << escaped(actual);
}

void Blackbox::SetUp() {
    // A fatal failure here makes GoogleTest skip the test's body, so no test runs with an empty
    // dir_.
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
}

void Blackbox::TearDown() {
    if (HasFailure()) {
        std::cerr << "kept the test's directory: " << temp_.keep() << '\n';
        return;
    }
    std::error_code ignored;
    // A test may have taken away its own rights to the directory, which would get in the way of
    // removing it. The error code overload keeps a failure from throwing.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
}

// Runs a script that stops at its first failing command. As an executable is named, run puts the
// tool's own directory first in PATH, so the script can call the tool by its name.
ToolRun Blackbox::shell(const std::string& script) const {
    RunOptions options;
    options.executable = "/bin/bash";
    options.program_name = "bash";
    options.environment = {{"HOME", path("").string()}};
    return run({"-c", "set -e\n" + script}, options);
}

ToolRun Blackbox::shell_in_own_mounts(const std::string& script,
                                      const std::vector<std::string>& words) const {
    RunOptions options;
    options.executable = std::string(TESSERA_TEST_SCRIPTS) + "/in-own-mounts";
    options.program_name = "in-own-mounts";
    options.environment = {{"HOME", path("").string()}};
    std::vector<std::string> args = {script};
    args.insert(args.end(), words.begin(), words.end());
    return run(args, options);
}

std::string Blackbox::fingerprint(const std::string& directory, Held held,
                                  const std::string& find_tests) const {
    const ToolRun run =
        shell(std::string("fingerprint ") + (held == Held::entries_and_bytes ? "--entries " : "") +
              "'" + directory + "' " + find_tests);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

ToolRun Blackbox::run(const std::vector<std::string>& args, const RunOptions& options) const {
    return finish(start(args, options), options);
}

namespace {

// The program to run with its words and environment, made whole before the
// fork: between fork and exec, in a process that runs other threads, only
// async-signal-safe calls.
struct Command {
    std::string binary;
    std::vector<std::string> words;
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;

    // Once the command is where it stays: the pointers are into its strings.
    void point() {
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
    }
};

// The descriptors the child's standard streams come from, made before the fork.
struct ChildStreams {
    int input[2] = {-1, -1};      // with RunOptions::input
    int no_reader[2] = {-1, -1};  // a pipe whose reading end is gone before the tool starts
};

bool open_streams(const RunOptions& options, ChildStreams& streams) {
    if (options.input && pipe(streams.input) != 0) {
        return false;
    }
    if (options.standard_output == StandardOutput::broken_pipe) {
        if (pipe(streams.no_reader) != 0) {
            return false;
        }
        close(streams.no_reader[0]);
    }
    return true;
}

void set_limit(int resource, const std::optional<rlim_t>& value) {
    if (value) {
        const rlimit limit{*value, *value};
        setrlimit(resource, &limit);
    }
}

// In the child: its streams, its directory, its limits and signals, its user.
[[noreturn]] void exec_in_child(const Command& command, const ChildStreams& streams,
                                const RunOptions& options, int out, int err,
                                const char* directory) {
    if (options.input) {
        dup2(streams.input[0], STDIN_FILENO);
        close(streams.input[1]);
    } else {
        dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    }
    switch (options.standard_output) {
        case StandardOutput::captured:
            dup2(out, STDOUT_FILENO);
            break;
        case StandardOutput::full_device:
            dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
            break;
        case StandardOutput::closed:
            close(STDOUT_FILENO);
            break;
        case StandardOutput::broken_pipe:
            dup2(streams.no_reader[1], STDOUT_FILENO);
            break;
    }
    if (options.terminal.columns == 0) {
        dup2(err, STDERR_FILENO);
    }
    if (chdir(directory) != 0) {
        _exit(126);
    }
    set_limit(RLIMIT_FSIZE, options.limits.file_size);
    if (options.limits.file_size) {
        (void)std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    }
    set_limit(RLIMIT_CORE, 0);  // a signal test must leave its directory clean
    set_limit(RLIMIT_NPROC, options.limits.processes);
    set_limit(RLIMIT_AS, options.limits.address_space);
    // Whatever this test process ignores, the tool starts with the defaults.
    (void)std::signal(SIGPIPE, SIG_DFL);
    for (const int signal_number : options.ignored_signals) {
        (void)std::signal(signal_number, SIG_IGN);
    }
    if (options.as_unprivileged_user && geteuid() == 0) {
        constexpr id_t NOBODY = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) {
            _exit(126);
        }
    }
    execve(command.binary.c_str(), command.argv.data(), command.envp.data());
    _exit(127);
}

}  // namespace

Blackbox::StartedRun Blackbox::start(const std::vector<std::string>& args,
                                     const RunOptions& options) const {
    StartedRun started;
    started.out = memfd_create("stdout", 0);
    started.err = memfd_create("stderr", 0);
    ChildStreams streams;
    if (!open_streams(options, streams)) {
        return started;
    }
    Command command{TESSERA_BINARY, {}, {}, {}, {}};
    // The build tree may lie where that user cannot go (under /root, say): its
    // programs run as copies in the test's directory.
    const fs::path build_tree = fs::path(TESSERA_BINARY).parent_path();
    const auto reachable = [&](const fs::path& program) {
        if (!options.as_unprivileged_user || program.parent_path() != build_tree) {
            return program.string();
        }
        const fs::path copy = dir_ / program.filename();
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::all);
        return copy.string();
    };
    command.binary = reachable(TESSERA_BINARY);
    std::string path_variable = "PATH=/usr/bin:/bin";
    if (!options.executable.empty()) {
        path_variable.insert(
            5, fs::path(command.binary).parent_path().string() + ":" + TESSERA_TEST_SCRIPTS + ":");
        command.binary = reachable(options.executable);
    }
    command.environment = environment_for(options, path_variable);
    if (options.program_name) {
        command.words = args;
        command.words.insert(command.words.begin(), *options.program_name);
    }
    command.point();

    winsize terminal_size{};
    terminal_size.ws_row = 24;
    terminal_size.ws_col = static_cast<unsigned short>(options.terminal.columns);
    // forkpty makes the child a session whose controlling terminal, and standard
    // streams, are the new one: it is in its foreground.
    const pid_t child = options.terminal.columns > 0
                            ? forkpty(&started.terminal, nullptr, nullptr, &terminal_size)
                            : fork();
    if (child == 0) {
        exec_in_child(command, streams, options, started.out, started.err, dir_.c_str());
    }
    started.child = child;
    if (streams.no_reader[1] >= 0) {
        close(streams.no_reader[1]);
    }
    if (options.input) {
        close(streams.input[0]);
        started.input = streams.input[1];
    }
    return started;
}

ToolRun Blackbox::finish(const StartedRun& started, const RunOptions& options) {
    const pid_t child = started.child;
    if (child <= 0) {
        return {};
    }
    if (options.input) {
        // A failed write means the tool stopped reading early, which the test sees anyway.
        (void)std::signal(SIGPIPE, SIG_IGN);
        const std::string& bytes = *options.input;
        for (std::size_t written = 0; written < bytes.size();) {
            const ssize_t n = write(started.input, bytes.data() + written, bytes.size() - written);
            if (n <= 0) {
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        close(started.input);
    }
    if (options.while_running) {
        options.while_running(child);
    }
    ToolRun result;
    if (const int terminal = started.terminal; terminal >= 0) {
        if (options.terminal.at) {
            options.terminal.at(child, terminal, result.terminal);
        }
        char buffer[4096];
        for (ssize_t got = 0; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
            result.terminal.append(buffer, static_cast<std::size_t>(got));
        }
        close(terminal);
    }
    int wait_status = 0;
    wait_for(child, options.timeout_seconds, wait_status);
    result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + result.signal;
    result.out = drain(started.out);
    result.err = drain(started.err);
    return result;
}

void Blackbox::write_file(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before a following run reads it.
    std::ofstream(path(name), std::ios::binary) << bytes;
}

std::string Blackbox::read_file(const std::string& name) const {
    return read_whole_file(path(name));
}

std::string read_whole_file(const std::string& path) {
    // By read(2), which says what it could not read: a stream throws where a
    // /proc file's process ends between the open and the read (ESRCH).
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

std::vector<std::string> Blackbox::listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        names.push_back(entry.path().filename());
    }
    // Directory iteration has no fixed order; sorting lets a test compare the names with a fixed
    // list.
    std::ranges::sort(names);
    return names;
}

bool Blackbox::hold_to_one_process(RunOptions& options) const {
    options.limits.processes = 1;
    const char* const sanitizer = std::getenv("ASAN_OPTIONS");
    options.environment.emplace_back(
        "ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0");
    if (geteuid() == 0) {
        options.as_unprivileged_user = true;
        std::error_code error;
        fs::permissions(dir_, fs::perms::all, error);
        return !error;
    }
    return true;
}

std::optional<DecodedPicture> Blackbox::load_picture(const std::string& name) const {
    return load_picture_file(path(name));
}

// Gives nothing when the type is not recognized or the decoding fails. Otherwise rows[0] is the
// top row and each pixel is 0xRRGGBB, without alpha.
std::optional<DecodedPicture> load_picture_file(const std::string& file) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(file.c_str(), 0);
    if (format == FIF_UNKNOWN) {
        return std::nullopt;
    }
    FIBITMAP* bitmap = FreeImage_Load(format, file.c_str(), 0);
    if (bitmap == nullptr) {
        return std::nullopt;
    }
    DecodedPicture picture;
    picture.bits_per_pixel = FreeImage_GetBPP(bitmap);
    const unsigned width = FreeImage_GetWidth(bitmap);
    const unsigned height = FreeImage_GetHeight(bitmap);
    // The library counts rows from the bottom, so the walk starts at height - 1. Testing before
    // the decrement lets the unsigned y stop after row 0.
    for (unsigned y = height; y-- > 0;) {
        std::vector<std::uint32_t>& row = picture.rows.emplace_back();
        for (unsigned x = 0; x < width; ++x) {
            RGBQUAD color{};
            FreeImage_GetPixelColor(bitmap, x, y, &color);
            row.push_back(std::uint32_t{color.rgbRed} << 16 | std::uint32_t{color.rgbGreen} << 8 |
                          color.rgbBlue);
        }
    }
    FreeImage_Unload(bitmap);
    return picture;
}

// Finds the group this process is in for the given controller and makes a child group there. On
// failure path_ stays empty and why_ holds the reason.
ControlGroup::ControlGroup(const std::string& controller) {
    const fs::path root = "/sys/fs/cgroup";
    std::ifstream membership("/proc/self/cgroup");
    std::string own;
    for (std::string line; std::getline(membership, line);) {
        // "0::/path" for the unified hierarchy, "4:memory:/path" for the old one.
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        // Skips the colon and the leading slash, because joining an absolute path would replace
        // root. In "4:memory:/a/b" the colons are at 1 and 8, which gives "memory" and "a/b".
        const std::string group = line.substr(second + 2);
        // A mounted hierarchy of the controller's own settles the search, even if the unified one
        // was chosen from an earlier line.
        if (controllers == controller && fs::exists(root / controller)) {
            own = (root / controller / group).string();
            unified_ = false;
            break;
        }
        if (line.starts_with("0::")) {
            const std::string enabled = read_whole_file((root / group / "cgroup.controllers"));
            if (enabled.find(controller) != std::string::npos) {
                own = (root / group).string();
                unified_ = true;
            }
        }
    }
    if (own.empty()) {
        why_ = "no " + controller + " controller is mounted for this process";
        return;
    }
    // The process id keeps test processes that run at the same time apart.
    const fs::path made = fs::path(own) / ("tessera-test-" + std::to_string(getpid()));
    std::error_code error;
    // A directory that already exists is no error to create_directory, but it returns false, so
    // such a group is refused and not shared.
    if (!fs::create_directory(made, error) || error) {
        why_ = "cannot make a group in " + own + ": " + error.message();
        return;
    }
    path_ = made;
}

ControlGroup::~ControlGroup() {
    if (!path_.empty()) {
        rmdir(path_.c_str());  // empty once the run it held has ended
    }
}

bool ControlGroup::set(const std::string& file, const std::string& value) const {
    std::ofstream out(path_ / file);
    out << value;
    // The kernel rejects a bad value at the write itself, which the stream's buffer delays; the
    // flush makes that failure show in the returned state.
    out.flush();
    return static_cast<bool>(out);
}

// Shell text for the start of a script: the shell moves itself into the group, and the processes
// it starts afterwards belong to it too.
std::string ControlGroup::enter() const {
    return "echo $$ > '" + (path_ / "cgroup.procs").string() + "'";
}

namespace {

// Counts matches that do not overlap, so "aa" occurs twice in "aaaa". The wanted text must not be
// empty, or the search would never move on.
std::size_t occurrences(const std::string& text, const std::string& wanted) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(wanted, at)) != std::string::npos;
         at += wanted.size()) {
        ++count;
    }
    return count;
}

// The state letter of /proc/PID/stat, which follows the command's name and
// its last ')'; 0 when the process is gone.
char process_state(pid_t tool) {
    const std::string stat = read_whole_file("/proc/" + std::to_string(tool) + "/stat");
    // The command's name may itself hold spaces and parentheses. In "42 (a) b) S 1" the last ')'
    // is followed by a space and then the state, two places on.
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.size() > name_end + 2 ? stat[name_end + 2] : '\0';
}

}  // namespace

// Counts over everything in shown, including text from earlier calls, so waiting for a repeated
// message needs a higher times. Returns false when the time runs out or the terminal closes before
// that count is reached.
bool read_until(int terminal, std::string& shown, const std::string& wanted, std::size_t times) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(HANG_SECONDS);
    char buffer[4096];
    while (occurrences(shown, wanted) < times && std::chrono::steady_clock::now() < give_up) {
        pollfd readable = {terminal, POLLIN, 0};
        // The short wait brings the loop back to its deadline even when the tool writes nothing.
        if (poll(&readable, 1, 100) == 0) {
            continue;
        }
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    return occurrences(shown, wanted) >= times;
}

// The state is tested before the clock, so a condition that already holds succeeds at once.
bool wait_until(const std::function<bool()>& state) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(HANG_SECONDS);
    while (!state()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool is_stopped(pid_t tool) {
    const char state = process_state(tool);
    // 'T' is a process stopped by a signal, 't' one stopped by a tracer.
    return state == 'T' || state == 't';
}

bool has_ended(pid_t tool) {
    const char state = process_state(tool);
    // A tool that has ended stays a zombie, 'Z', until run reaps it, so a callback within a run
    // sees that state before the process disappears.
    return state == 0 || state == 'Z' || state == 'X';
}

// Tries to open a terminal once per process and keeps the answer; an empty string means that it
// worked.
const std::string& no_terminal_reason() {
    static const std::string reason = [] {
        int terminal = -1;
        int other = -1;
        if (openpty(&terminal, &other, nullptr, nullptr, nullptr) != 0) {
            return std::string(std::strerror(errno));
        }
        close(terminal);
        close(other);
        return std::string();
    }();
    return reason;
}

bool Blackbox::strace_missing() {
    return !std::filesystem::exists("/usr/bin/strace");
}

ToolRun Blackbox::stopped_at(const StopAt& at, std::vector<std::string> args,
                             const std::function<void(pid_t)>& meanwhile) const {
    RunOptions options;
    options.executable = "/usr/bin/strace";
    options.program_name = "strace";
    options.timeout_seconds = HANG_SECONDS;
    const std::string trace = path("trace.log");
    fs::remove(trace);  // a run's before
    options.while_running = [&](pid_t strace) {
        // "--- stopped by SIGSTOP ---": the run waits, stopped.
        const std::string stopped = "--- stopped by SIGSTOP ---";
        const bool held = wait_until([&] {
            return read_whole_file(trace).find(stopped) != std::string::npos || has_ended(strace);
        });
        if (!held || read_whole_file(trace).find(stopped) == std::string::npos) {
            return;  // strace could not trace, or the run ended unheld: the test sees which
        }
        // The run is strace's one child.
        const std::string task =
            "/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) + "/children";
        const pid_t tool = std::stoi(read_whole_file(task));
        meanwhile(tool);
        kill(tool, SIGCONT);
    };
    std::vector<std::string> traced = {
        "-o",
        trace,
        "-e",
        "trace=" + at.syscall +
            (at.also_inject.empty() ? ""
                                    : "," + at.also_inject.substr(0, at.also_inject.find(':'))),
        "-e",
        "inject=" + at.syscall + ":signal=SIGSTOP:when=" + std::to_string(at.when)};
    if (!at.also_inject.empty()) {
        traced.insert(traced.end(), {"-e", "inject=" + at.also_inject});
    }
    if (at.all_threads) {
        traced.insert(traced.begin(), "-f");
    }
    args.insert(args.begin(), traced.begin(), traced.end());
    return run(args, options);
}
