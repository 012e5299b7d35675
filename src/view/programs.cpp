#include "view/programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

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

namespace {

std::string ending(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return std::string("signal ") + sigabbrev_np(WTERMSIG(status));
}

}  // namespace

Outcome<> run_pipeline(const std::vector<Command>& commands, const std::string& what, int output_fd,
                       int error_fd) {
    std::vector<pid_t> processes;
    std::string failed;
    int input = -1;
    for (std::size_t i = 0; i < commands.size() && failed.empty(); ++i) {
        int pipe_ends[2] = {-1, -1};
        const bool last = i + 1 == commands.size();
        if (!last && pipe2(pipe_ends, O_CLOEXEC) != 0) {
            failed = std::string("cannot make a pipe: ") + std::strerror(errno);
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input >= 0) {
            posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
        }
        if (!last) {
            posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        } else if (output_fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
        }
        if (error_fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);
        }
        std::vector<char*> words;
        for (const std::string& word : commands[i]) {
            words.push_back(const_cast<char*>(word.c_str()));
        }
        words.push_back(nullptr);
        pid_t process = 0;
        const int error = posix_spawn(&process, words[0], &actions, nullptr, words.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (input >= 0) {
            close(input);
        }
        input = pipe_ends[0];
        if (pipe_ends[1] >= 0) {
            close(pipe_ends[1]);
        }
        if (error != 0) {
            failed = "cannot start " + commands[i][0] + ": " + std::strerror(error);
            break;
        }
        set_running_program(static_cast<int>(i % RUNNING_PROGRAM_SLOTS), process);
        if (stop_signal() != 0) {
            kill(process, SIGTERM);  // asked to stop before it could be told
        }
        processes.push_back(process);
    }
    if (input >= 0) {
        close(input);
    }

    std::vector<int> statuses(processes.size());
    for (std::size_t i = 0; i < processes.size(); ++i) {
        while (waitpid(processes[i], &statuses[i], 0) < 0 && errno == EINTR) {
        }
        set_running_program(static_cast<int>(i % RUNNING_PROGRAM_SLOTS), 0);
    }
    for (std::size_t i = 0; i < processes.size() && failed.empty(); ++i) {
        const int status = statuses[i];
        // A writer ended by SIGPIPE only tells that its reader stopped reading:
        // the reader's own ending says whether that was a failure.
        const bool reader_stopped = WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE &&
                                    processes.size() == commands.size() && i + 1 < commands.size();
        if (status != 0 && !reader_stopped) {
            const std::string& path = commands[i][0];
            failed = path.substr(path.rfind('/') + 1) + " ended with " + ending(status);
        }
    }
    if (stop_signal() != 0) {
        return Refusal{what + ": stopped by SIG" + sigabbrev_np(stop_signal())};
    }
    if (!failed.empty()) {
        return Refusal{what + ": " + failed};
    }
    return {};
}
