#include "view/programs.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "view/stop_signals.h"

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

Outcome<RunningProgram> RunningProgram::start(const Command& command, const Streams& streams,
                                              int slot) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::pair<int, int> moves[] = {{streams.input, STDIN_FILENO},
                                         {streams.output, STDOUT_FILENO},
                                         {streams.error, STDERR_FILENO}};
    for (const auto& [from, to] : moves) {
        if (from >= 0) {
            posix_spawn_file_actions_adddup2(&actions, from, to);
        }
    }
    // We ignore SIGPIPE, to hear of a reader's end as EPIPE; the program
    // starts with it as programs expect it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> words;
    words.reserve(command.size() + 1);
    for (const std::string& word : command) {
        words.push_back(const_cast<char*>(word.c_str()));
    }
    words.push_back(nullptr);
    pid_t process = 0;
    const int error = posix_spawn(&process, words[0], &actions, &attributes, words.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        return Refusal{"cannot start " + command[0] + ": " + std::strerror(error)};
    }
    set_running_program(slot, process);
    if (stop_signal() != 0) {
        kill(process, SIGTERM);  // asked to stop before it could be told
    }
    return RunningProgram(command[0].substr(command[0].rfind('/') + 1), process, slot);
}

RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : name_(std::move(other.name_)),
      process_(std::exchange(other.process_, -1)),
      slot_(other.slot_) {}

RunningProgram::~RunningProgram() {
    if (process_ > 0) {
        kill(process_, SIGTERM);
        (void)finish({});
    }
}

Outcome<> RunningProgram::finish(const std::string& what) {
    int status = 0;
    while (waitpid(process_, &status, 0) < 0 && errno == EINTR) {
    }
    process_ = -1;
    set_running_program(slot_, 0);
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
    Outcome<RunningProgram> program = RunningProgram::start(command, streams, 0);
    if (!program) {
        return Refusal{what + ": " + program.error().message};
    }
    return program->finish(what);
}
