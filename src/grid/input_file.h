#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <utility>

#include "base/descriptor.h"
#include "base/expected.h"

/// The input, opened once for reading: a regular file is read twice, anything
/// else (a pipe, a FIFO, a device) once, as it arrives.
class InputFile {
  public:
    /// Fails with the system's reason (`Failure::input`).
    static Expected<InputFile> open(const char* path);

    [[nodiscard]] int fd() const { return fd_.get(); }
    [[nodiscard]] bool regular() const { return S_ISREG(status_.st_mode); }
    /// The size fstat gave, for a regular file.
    [[nodiscard]] std::uint64_t size() const { return static_cast<std::uint64_t>(status_.st_size); }
    /// What fstat gave of the file opened: whose device and inode the output
    /// must not become, whatever name it has by then.
    [[nodiscard]] const struct stat& status() const { return status_; }

  private:
    InputFile(Descriptor fd, const struct stat& status) : fd_(std::move(fd)), status_(status) {}

    Descriptor fd_;
    struct stat status_;
};
