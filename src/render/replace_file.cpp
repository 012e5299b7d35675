#include "render/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

mode_t mode_for_new_file() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool ReplacementFile::fail(const char* what) {
    failure_ = std::string(what) + ": " + std::strerror(errno);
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
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        fail("cannot create a file beside it");
        return;
    }
    temporary_ = std::move(name);
    // Some formats read back what they wrote, hence a stream open for both.
    if (fchmod(fd, mode) != 0 || (stream_ = fdopen(fd, "w+b")) == nullptr) {
        fail("cannot prepare a file beside it");
        close(fd);
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}

ReplacementFile::~ReplacementFile() {
    if (stream_ != nullptr) {
        (void)std::fclose(stream_);  // the contents are being thrown away
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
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
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return fail("cannot replace");
    }
    temporary_.clear();
    return true;
}
