#pragma once

#include <unistd.h>

#include <string>
#include <utility>

/// The path by which the system reaches an open descriptor (its magic link
/// under /proc), and through a directory's descriptor, `name` in it.
inline std::string descriptor_path(int fd, const std::string& name = {}) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    return name.empty() ? path : path + "/" + name;
}

/// A file descriptor that is closed when it goes, once, and moved, never copied.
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
    /// Closes it now: whether the close went well, which for a file written
    /// may be the first word of a failed write (NFS, a full quota).
    [[nodiscard]] bool close() { return fd_ >= 0 && ::close(release()) == 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};
