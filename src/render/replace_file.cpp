#include "render/replace_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace {

// The kernel's own limit on symlinks followed in one lookup.
constexpr int MAX_SYMLINK_HOPS = 40;

bool read_link(const std::string& path, std::string& target) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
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

// Follows symlinks in the last component, so that a rename replaces the file
// the link points to rather than the link. A dangling link resolves to the
// path it points to, which the rename then creates.
bool resolve_symlinks(std::string& path) {
    for (int hop = 0; hop < MAX_SYMLINK_HOPS; ++hop) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return true;
        }
        std::string target;
        if (!read_link(path, target)) {
            return false;
        }
        if (!target.empty() && target.front() != '/') {
            const std::size_t slash = path.rfind('/');
            target.insert(0,
                          slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
        }
        path = std::move(target);
    }
    errno = ELOOP;
    return false;
}

// The temporary file of this run, for the signal handler. Set and cleared only
// with the signals blocked, so that the handler never sees half a name, nor the
// name of a file that is not, or no longer, the run's own.
char pending_temporary[PATH_MAX];
volatile std::sig_atomic_t temporary_pending = 0;

constexpr int CLEANED_UP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void remove_temporary_and_end(int signal_number) {
    if (temporary_pending != 0) {
        unlink(pending_temporary);
    }
    // The action is back to the default (SA_RESETHAND): the signal raised
    // again ends the process as if it had never been caught.
    (void)raise(signal_number);
}

sigset_t cleaned_up_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal_number : CLEANED_UP_SIGNALS) {
        sigaddset(&signals, signal_number);
    }
    return signals;
}

// Blocks the cleaned-up signals for its lifetime, on the calling thread.
class SignalsBlocked {
  public:
    SignalsBlocked() {
        const sigset_t signals = cleaned_up_signals();
        pthread_sigmask(SIG_BLOCK, &signals, &previous_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

  private:
    sigset_t previous_{};
};

// What failed, in the system's words: "cannot open: Is a directory".
std::string system_failure(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

void forget_temporary() {
    temporary_pending = 0;
}

mode_t mode_for_new_file() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool ReplacementFile::fail(const char* what) {
    failure_ = system_failure(what);
    return false;
}

ReplacementFile::ReplacementFile(std::string path) : target_(std::move(path)) {
    if (!resolve_symlinks(target_)) {
        fail("cannot follow the link");
        return;
    }

    struct stat status {};
    mode_t mode = 0;
    if (stat(target_.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            const int fd = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || (stream_ = fdopen(fd, "wb")) == nullptr) {
                fail("cannot open");
                if (fd >= 0) {
                    close(fd);
                }
            }
            return;
        }
        mode = status.st_mode & 07777;
    } else if (errno == ENOENT) {
        mode = mode_for_new_file();
    } else {
        fail("cannot examine");
        return;
    }

    std::string name = target_ + ".tmp-XXXXXX";
    int fd = -1;
    {
        const SignalsBlocked blocked;
        fd = mkostemp(name.data(), O_CLOEXEC);
        // Too long a name for the handler's copy cannot have been created either.
        if (fd >= 0 && name.size() < sizeof pending_temporary) {
            std::memcpy(pending_temporary, name.c_str(), name.size() + 1);
            temporary_pending = 1;
        }
    }
    if (fd < 0) {
        fail("cannot create a file beside it");
        return;
    }
    temporary_ = std::move(name);
    // Some formats read back what they wrote, hence a stream open for both.
    if (fchmod(fd, mode) != 0 || (stream_ = fdopen(fd, "w+b")) == nullptr) {
        fail("cannot prepare a file beside it");
        close(fd);
        remove_temporary();
    }
}

ReplacementFile::~ReplacementFile() {
    if (stream_ != nullptr) {
        (void)std::fclose(stream_);  // the contents are being thrown away
    }
    remove_temporary();
}

void ReplacementFile::remove_temporary() {
    if (!temporary_.empty()) {
        const SignalsBlocked blocked;
        unlink(temporary_.c_str());
        forget_temporary();
        temporary_.clear();
    }
}

bool ReplacementFile::commit() {
    if (stream_ == nullptr) {
        return false;
    }
    const bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    const int saved_errno = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written) {
        errno = saved_errno;
        return fail("cannot write");
    }
    if (!closed) {
        return fail("cannot write");
    }
    if (temporary_.empty()) {
        return true;
    }
    {
        const SignalsBlocked blocked;
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            return fail("cannot replace");
        }
        forget_temporary();
    }
    temporary_.clear();
    return true;
}

void remove_temporary_files_on_signals() {
    for (const int signal_number : CLEANED_UP_SIGNALS) {
        struct sigaction current {};
        sigaction(signal_number, nullptr, &current);
        if (current.sa_handler == SIG_IGN) {
            continue;  // ignored by whoever started the run (nohup, a background job): it stays so
        }
        struct sigaction action {};
        action.sa_handler = remove_temporary_and_end;
        action.sa_mask = cleaned_up_signals();
        action.sa_flags = SA_RESETHAND;
        sigaction(signal_number, &action, nullptr);
    }
}

std::string why_output_cannot_be_written(const std::string& path) {
    std::string target = path;
    if (!resolve_symlinks(target)) {
        return system_failure("cannot follow the link");
    }
    struct stat status {};
    if (stat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            return system_failure("cannot open");
        }
        return {};
    }
    if (errno != ENOENT) {
        return system_failure("cannot examine");
    }
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : target.substr(0, slash);
    if (stat(directory.c_str(), &status) != 0) {
        return system_failure("cannot create a file beside it");
    }
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        return system_failure("cannot create a file beside it");
    }
    return {};
}
