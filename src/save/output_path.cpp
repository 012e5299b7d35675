#include "save/output_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The kernel's own limit on symlinks followed in one lookup.
constexpr int MAX_SYMLINK_HOPS = 40;

bool read_link_at(int directory, const std::string& name, std::string& target) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlinkat(directory, name.c_str(), buffer.data(), buffer.size());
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

// fs.protected_symlinks: in a sticky world-writable directory, only a link of
// the caller's own or of the directory's owner is followed.
bool may_follow(const struct stat& link, int directory) {
    struct stat status {};
    if (fstat(directory, &status) != 0) {
        return false;
    }
    const bool shared = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == geteuid() || link.st_uid == status.st_uid;
}

void close_if_open(int fd) {
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace

void OutputPath::fail(const char* what, int error) {
    found_ = Failure::output(std::string(what) + ": " + std::strerror(error));
}

OutputPath::OutputPath(const std::string& path) {
    std::string current = path;
    int base = AT_FDCWD;  // what a relative `current` starts from; ours to close when open
    for (int hop = 0;; ++hop) {
        const std::size_t slash = current.rfind('/');
        const std::string directory = slash == std::string::npos ? "."
                                      : slash == 0               ? "/"
                                                                 : current.substr(0, slash);
        name_ = slash == std::string::npos ? current : current.substr(slash + 1);
        directory_ = openat(base, directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        close_if_open(base);
        if (directory_ < 0) {
            fail(error == ENOENT ? "cannot create a file beside it" : "cannot examine", error);
            return;
        }
        if (name_.empty() || name_ == "." || name_ == "..") {
            fail("cannot open", EISDIR);
            return;
        }
        if (fstatat(directory_, name_.c_str(), &status_, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                fail("cannot examine", errno);
            }
            return;  // a new file
        }
        if (!S_ISLNK(status_.st_mode)) {
            exists_ = true;
            if (S_ISDIR(status_.st_mode)) {
                fail("cannot open", EISDIR);
            } else if (!S_ISREG(status_.st_mode)) {
                found_ = Failure::output("not a regular file");
            }
            return;
        }
        if (!may_follow(status_, directory_)) {
            fail("cannot follow the symbolic link", EACCES);
            return;
        }
        if (hop == MAX_SYMLINK_HOPS) {
            fail("cannot follow the link", ELOOP);
            return;
        }
        std::string target;
        if (!read_link_at(directory_, name_, target)) {
            fail("cannot follow the link", errno);
            return;
        }
        // A relative target lies beside the link, an absolute one anywhere.
        base = target.starts_with('/') ? AT_FDCWD : directory_;
        if (base == AT_FDCWD) {
            close(directory_);
        }
        directory_ = -1;
        current = target.empty() ? "." : std::move(target);
    }
}

OutputPath::~OutputPath() {
    close_if_open(directory_);
}

Expected<void> check_output_path(const std::string& path) {
    return OutputPath(path).found();
}
