#include "tessera-view/pictures/programs.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/signals.h"

std::optional<std::string> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const std::size_t colon = rest.find(':');
        std::string directory(rest.substr(0, colon));
        std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        struct stat file = {};
        if (stat(candidate.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

namespace {

// In the child, between fork and exec: async-signal-safe calls only. Its
// streams, its signals as a program expects them (default handlers, SIGPIPE
// no longer ignored, none blocked), and SIGKILL from the kernel should
// tessera-view end first, however it ends; on a failure, errno through
// `report`, which the exec closes.
[[noreturn]] void become(char* const* words, const Streams& streams, pid_t parent, int report,
                         const sigset_t& mask) {
    const std::pair<int, int> moves[] = {{streams.input, STDIN_FILENO},
                                         {streams.output, STDOUT_FILENO},
                                         {streams.error, STDERR_FILENO}};
    bool ready = true;
    for (const auto& [from, to] : moves) {
        if (from == to) {
            ready = ready && fcntl(to, F_SETFD, 0) == 0;  // kept across the exec
        } else if (from >= 0) {
            ready = ready && dup2(from, to) == to;
        }
    }
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction current = {};
        if (sigaction(signal_number, nullptr, &current) == 0 &&
            (current.sa_handler != SIG_IGN || signal_number == SIGPIPE) &&
            current.sa_handler != SIG_DFL) {
            (void)sigaction(signal_number, &defaults, nullptr);
        }
    }
    ready = ready && prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent &&
            sigprocmask(SIG_SETMASK, &mask, nullptr) == 0;
    if (ready) {
        execve(words[0], words, environ);
    }
    const int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

// A pipe's two ends, neither kept across an exec but where moved onto a
// standard stream.
bool make_pipe(Descriptor& read_end, Descriptor& write_end) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
    return true;
}

}  // namespace

Outcome<RunningProgram> RunningProgram::start(const Command& command, const Streams& streams) {
    const auto cannot_start = [&](int error) {
        return Refusal{"cannot start " + command[0] + ": " + std::strerror(error)};
    };
    std::vector<char*> words;
    words.reserve(command.size() + 1);
    for (const std::string& word : command) {
        words.push_back(const_cast<char*>(word.c_str()));
    }
    words.push_back(nullptr);
    RunningProgram program(command[0].substr(command[0].rfind('/') + 1), -1);
    Streams child = streams;
    Descriptor child_input;
    Descriptor child_output;
    if ((streams.input == Streams::PIPE && !make_pipe(child_input, program.input_)) ||
        (streams.output == Streams::PIPE && !make_pipe(program.output_, child_output))) {
        return cannot_start(errno);
    }
    child.input = streams.input == Streams::PIPE ? child_input.get() : streams.input;
    child.output = streams.output == Streams::PIPE ? child_output.get() : streams.output;
    // The child's errno, if it never reached the program: the pipe closes at
    // the exec, so an empty read means it started.
    Descriptor report_read;
    Descriptor report_write;
    if (!make_pipe(report_read, report_write)) {
        return cannot_start(errno);
    }
    // No handler of ours runs in the child: the signals wait, blocked, until
    // it has set them as a program expects.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = getpid();
    const pid_t process = fork();
    if (process == 0) {
        sigemptyset(&previous);
        become(words.data(), child, parent, report_write.get(), previous);
    }
    const int fork_errno = errno;
    // Registered before any signal can come, so that one passes on to it.
    const bool registered = process > 0 && register_child(process);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (process < 0) {
        return cannot_start(fork_errno);
    }
    program.process_ = process;
    report_write.reset();
    int error = 0;
    ssize_t got = 0;
    while ((got = read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got != sizeof error) {
        error = registered ? 0 : EAGAIN;  // no room left to pass it a signal
    }
    if (error != 0) {
        return cannot_start(error);  // its destructor ends it and waits
    }
    return program;
}

RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : name_(std::move(other.name_)),
      process_(std::exchange(other.process_, -1)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)) {}

RunningProgram::~RunningProgram() {
    if (process_ > 0) {
        kill(process_, SIGTERM);
        (void)finish({});
    }
}

Outcome<> RunningProgram::finish(const std::string& what) {
    input_.reset();
    output_.reset();
    int status = 0;
    while (waitpid(process_, &status, 0) < 0 && errno == EINTR) {
    }
    forget_child(process_);
    process_ = -1;
    if (Outcome<> going = not_stopped(what); !going) {
        return going;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    const std::string ending = WIFEXITED(status)
                                   ? "exit status " + std::to_string(WEXITSTATUS(status))
                                   : std::string("signal ") + sigabbrev_np(WTERMSIG(status));
    return Refusal{what + ": " + name_ + " ended with " + ending};
}

Outcome<> run_program(const Command& command, const std::string& what, const Streams& streams) {
    Outcome<RunningProgram> program = RunningProgram::start(command, streams);
    if (!program) {
        return Refusal{what + ": " + program.error().message};
    }
    return program->finish(what);
}

Outcome<std::string> printed_by(const Command& command, const std::string& what) {
    const Descriptor output(memfd_create("printed", MFD_CLOEXEC));
    if (output.get() < 0) {
        return Refusal{what + ": " + std::strerror(errno)};
    }
    const Descriptor quiet(open("/dev/null", O_WRONLY | O_CLOEXEC));
    Outcome<> ran = run_program(command, what, {Streams::OURS, output.get(), quiet.get()});
    std::string printed(4096, '\0');
    const ssize_t got = pread(output.get(), printed.data(), printed.size(), 0);
    if (!ran) {
        return ran.error();
    }
    printed.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return printed;
}
