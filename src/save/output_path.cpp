#include "save/output_path.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/shared_directory.h"

namespace {

// The kernel's own limit on symlinks followed in one lookup.
constexpr int MAX_SYMLINK_HOPS = 40;

// A descriptor closed when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

bool read_link(int link, std::string& target) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlinkat(link, "", buffer.data(), buffer.size());
        if (length < 0) {
            return false;
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The links of /proc stand for open files and working directories, which their
// text only describes ("pipe:[1234]", "/tmp/f (deleted)").
bool is_in_proc(int directory) {
    struct statfs system = {};
    return fstatfs(directory, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// What a path leads to, found one component at a time. `guarded`: links are
// followed only as fs.protected_symlinks allows.
struct Lookup {
    Descriptor directory;  // where `name` is, unless the end is an open file
    std::string name;
    Descriptor file;  // O_PATH, what the path names; none for a new file
    bool named = true;
    struct stat status = {};
    int error = 0;  // why the lookup stopped, with `what`
    const char* what = nullptr;

    bool stop(const char* doing, int number) {
        what = doing;
        error = number;
        return false;
    }
    bool look_up(const std::string& path, bool guarded);
};

// The components of `text` go before those still to be looked up; a final
// slash makes the last one a directory, as ".".
void push_components(const std::string& text, std::vector<std::string>& pending) {
    std::vector<std::string> components;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('/', start);
        end = end == std::string::npos ? text.size() : end;
        if (end > start) {
            components.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    if (text.empty() || text.back() == '/') {
        components.emplace_back(".");
    }
    pending.insert(pending.end(), components.rbegin(), components.rend());
}

bool Lookup::look_up(const std::string& path, bool guarded) {
    std::vector<std::string> pending;  // the next component last
    push_components(path, pending);
    directory.reset(open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        return stop("cannot examine", errno);
    }
    for (int hops = 0; !pending.empty();) {
        name = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        if (name == "." || name == "..") {
            if (last) {
                return stop("cannot open", EISDIR);
            }
            if (name == "..") {
                directory.reset(openat(directory.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (directory.get() < 0) {
                    return stop("cannot examine", errno);
                }
            }
            continue;
        }
        Descriptor entry(openat(directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (entry.get() < 0) {
            if (errno == ENOENT && last) {
                return true;  // a new file
            }
            return stop(errno == ENOENT ? "cannot create a file beside it" : "cannot examine",
                        errno);
        }
        if (fstat(entry.get(), &status) != 0) {
            return stop("cannot examine", errno);
        }
        if (S_ISLNK(status.st_mode)) {
            if (guarded && !may_trust(status, directory.get())) {
                return stop("cannot follow the symbolic link", EACCES);
            }
            if (++hops > MAX_SYMLINK_HOPS) {
                return stop("cannot follow the link", ELOOP);
            }
            if (is_in_proc(directory.get())) {
                // The kernel follows its own link to the very file it stands for.
                entry.reset(openat(directory.get(), name.c_str(), O_PATH | O_CLOEXEC));
                if (entry.get() < 0 || fstat(entry.get(), &status) != 0) {
                    return stop("cannot follow the link", errno);
                }
                if (last) {
                    named = false;
                    file = std::move(entry);
                    return true;
                }
                if (!S_ISDIR(status.st_mode)) {
                    return stop("cannot examine", ENOTDIR);
                }
                directory = std::move(entry);
                continue;
            }
            std::string target;
            if (!read_link(entry.get(), target)) {
                return stop("cannot follow the link", errno);
            }
            if (target.empty()) {
                return stop("cannot follow the link", ENOENT);
            }
            push_components(target, pending);
            if (target.starts_with('/')) {
                directory.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (directory.get() < 0) {
                    return stop("cannot examine", errno);
                }
            }
            continue;
        }
        if (last) {
            file = std::move(entry);
            return true;
        }
        if (!S_ISDIR(status.st_mode)) {
            return stop("cannot examine", ENOTDIR);
        }
        directory = std::move(entry);
    }
    return true;
}

}  // namespace

namespace {

Failure failed(const char* what, int error) {
    return Failure::output(std::string(what) + ": " + std::strerror(error));
}

}  // namespace

Expected<OutputPath> OutputPath::find(const std::string& path) {
    Lookup lookup;
    if (!lookup.look_up(path, true)) {
        return failed(lookup.what, lookup.error);
    }
    OutputPath output;
    output.exists_ = lookup.file.get() >= 0;
    output.status_ = lookup.status;
    output.name_ = std::move(lookup.name);
    output.directory_ = lookup.directory.release();
    const bool exists = output.exists_;
    const struct stat& status = output.status_;
    if (exists && S_ISDIR(status.st_mode)) {
        return failed("cannot open", EISDIR);
    }
    if (exists && !S_ISREG(status.st_mode)) {
        return Failure::output("not a regular file");  // never opened: a FIFO would wait
    }
    if (!lookup.named) {
        // Standard output redirected to a file, say: written in place, it could
        // not stay whole through a full disk, a signal or a crash.
        return Failure::output(
            "it leads to an open file, not to a name in a directory, so it cannot be replaced "
            "whole; name the file itself");
    }
    if (exists && !may_trust(status, output.directory_)) {
        return failed("it belongs to another user in a shared directory", EACCES);
    }
    if (faccessat(output.directory_, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        // The caller's own rights, and a read-only mount, as creating the file would find them.
        return failed("cannot create a file beside it", errno);
    }
    return output;
}

OutputPath::~OutputPath() {
    if (directory_ >= 0) {
        close(directory_);
    }
}

OutputPath::OutputPath(OutputPath&& other) noexcept
    : directory_(std::exchange(other.directory_, -1)),
      name_(std::move(other.name_)),
      exists_(other.exists_),
      status_(other.status_) {}

Expected<void> check_entry_not_input(int directory, const std::string& name,
                                     const struct stat& entry, const std::string& input_path,
                                     const struct stat* input_read) {
    const auto same_file = [&entry](const struct stat& other) {
        return other.st_dev == entry.st_dev && other.st_ino == entry.st_ino;
    };
    struct stat input = {};
    const bool at_its_path = stat(input_path.c_str(), &input) == 0 && same_file(input);
    if (!at_its_path && (input_read == nullptr || !same_file(*input_read))) {
        return {};
    }
    // The same file: only a name of its own (a hard link) may be replaced, since
    // the input keeps its bytes under its path; moved here, it has no other.
    if (!at_its_path) {
        return Failure::output("it is the input file");
    }
    Lookup lookup;
    struct stat input_directory = {};
    struct stat output_directory = {};
    const bool another_name =
        lookup.look_up(input_path, false) && lookup.named &&
        fstat(lookup.directory.get(), &input_directory) == 0 &&
        fstat(directory, &output_directory) == 0 &&
        (lookup.name != name || input_directory.st_dev != output_directory.st_dev ||
         input_directory.st_ino != output_directory.st_ino);
    if (another_name) {
        return {};
    }
    return Failure::output("it is the input file");
}
