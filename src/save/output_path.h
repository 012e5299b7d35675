#pragma once

#include <sys/stat.h>

#include <string>

#include "base/descriptor.h"
#include "base/expected.h"

/// Where the output lies, found one component at a time as the kernel's own
/// lookup finds it: a directory, opened once so that every later step is
/// relative to it, and a name in it. Every symbolic link on the way, in any
/// component, is followed only where the kernel's `fs.protected_symlinks`
/// rule lets the caller follow it, whatever the system's setting: not one in a
/// sticky world-writable directory, unless the caller or that directory's
/// owner owns the link. A link under /proc (`/dev/stdout`, `/dev/fd/N`) is
/// followed as the kernel follows it, to what it stands for, never by its
/// text: a directory, in which the lookup goes on, or an open file, which has
/// no name in a directory to put a new file at and is refused. An existing file in a sticky
/// world-writable directory that neither the caller nor the directory's owner owns is refused, as
/// the kernel's `fs.protected_regular` refuses to open it, and so is a directory the caller may not
/// create a file in.
class OutputPath {
  public:
    /// Follows the links of `path` to where a regular file may be put; if it
    /// may not, why, in the system's words ("cannot follow the symbolic link:
    /// Permission denied", "not a regular file").
    static Expected<OutputPath> find(const std::string& path);

    /// The same, refused where the file there is the input
    /// (`check_entry_not_input`): the checks before anything is read.
    static Expected<OutputPath> find_apart_from(const std::string& path,
                                                const std::string& input_path);

    /// Whether a file is there, and its status.
    [[nodiscard]] bool exists() const { return exists_; }
    [[nodiscard]] const struct stat& status() const { return status_; }

    /// The directory (an O_PATH descriptor), held open for every later step,
    /// and the name in it.
    [[nodiscard]] int directory() const { return directory_.get(); }
    [[nodiscard]] const std::string& name() const { return name_; }

  private:
    OutputPath() = default;

    Descriptor directory_;
    std::string name_;
    bool exists_ = false;
    struct stat status_ = {};
};

/// Whether `name` in `directory`, whose status is `entry`, is not the input:
/// the file `input_path` names, nor the file the run read, `input_read`, once
/// there is one, whatever its name now. A path that leads to it is refused, and
/// so is the input moved to the name; a hard link to it stays allowed, since
/// the new file takes only that name and the input keeps its bytes at `input_path`.
Expected<void> check_entry_not_input(int directory, const std::string& name,
                                     const struct stat& entry, const std::string& input_path,
                                     const struct stat* input_read = nullptr);
