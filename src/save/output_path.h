#pragma once

#include <sys/stat.h>

#include <string>

#include "base/expected.h"

/// Where the output lies once the symbolic links of its last component are
/// followed: a directory, opened once so that every later step is relative to
/// it, and a name in it. A link is followed only where the kernel's
/// `fs.protected_symlinks` rule lets the caller follow it, whatever the
/// system's setting: not one in a sticky world-writable directory, unless the
/// caller or that directory's owner owns the link.
class OutputPath {
  public:
    /// Follows the links of `path`; `found()` tells why it could not.
    explicit OutputPath(const std::string& path);
    ~OutputPath();

    OutputPath(const OutputPath&) = delete;
    OutputPath& operator=(const OutputPath&) = delete;

    /// Whether a regular file may be put at the path; if not, why, in the
    /// system's words ("cannot follow the symbolic link: Permission denied",
    /// "not a regular file").
    [[nodiscard]] const Expected<void>& found() const { return found_; }

    /// Valid once found: the directory (an O_PATH descriptor), the
    /// name in it, and whether a file is there, with its status.
    [[nodiscard]] int directory() const { return directory_; }
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] bool exists() const { return exists_; }
    [[nodiscard]] const struct stat& status() const { return status_; }

  private:
    void fail(const char* what, int error);

    int directory_ = -1;
    std::string name_;
    bool exists_ = false;
    struct stat status_ {};
    Expected<void> found_;
};

/// Whether a new version of the file at `path` may be written, as far as shows
/// before anything is: a link that may not be followed, a path naming a
/// directory or something else than a regular file, a missing directory fail
/// as a `ReplacementFile` of it would.
Expected<void> check_output_path(const std::string& path);
