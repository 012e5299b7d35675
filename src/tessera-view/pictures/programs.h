#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/descriptor.h"
#include "base/refusal.h"

/// Where `name` is found on PATH as an executable file, as the shell finds it.
std::optional<std::string> find_program(const std::string& name);

/// One program's words, the first its path.
using Command = std::vector<std::string>;

/// Where a program's standard streams go: a descriptor of ours, `PIPE` for
/// a pipe whose other end `RunningProgram` hands back, or `OURS` for the one
/// we have ourselves.
struct Streams {
    static constexpr int OURS = -1;
    static constexpr int PIPE = -2;
    int input = OURS;
    int output = OURS;
    int error = OURS;
};

/// A program running for us, which a signal that ends the run is passed on
/// to, and which does not outlive us, however we end; ended and waited for on
/// destruction, unless `finish` waited already.
class RunningProgram {
  public:
    static Outcome<RunningProgram> start(const Command& command, const Streams& streams = {});

    RunningProgram(RunningProgram&& other) noexcept;
    RunningProgram& operator=(RunningProgram&&) = delete;
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram();

    /// Our ends of the pipes asked for: what we write to its standard input,
    /// and what we read from its standard output; -1 where none was asked for.
    [[nodiscard]] int input() const { return input_.get(); }
    [[nodiscard]] int output() const { return output_.get(); }

    /// Closes our ends of its pipes (its input ends, and a program with more
    /// to say ends by SIGPIPE), then waits for its end; refused with `what`
    /// unless it ended well.
    Outcome<> finish(const std::string& what);

  private:
    RunningProgram(std::string name, pid_t process) : name_(std::move(name)), process_(process) {}

    std::string name_;
    pid_t process_ = -1;
    Descriptor input_;
    Descriptor output_;
};

/// Starts `command` and waits for it.
Outcome<> run_program(const Command& command, const std::string& what, const Streams& streams = {});

/// What `command` prints on standard output, its first 4 KB, once it ended
/// well; its standard error is not shown.
Outcome<std::string> printed_by(const Command& command, const std::string& what);
