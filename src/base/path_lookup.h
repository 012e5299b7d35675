#pragma once

#include <sys/stat.h>

#include <string>

#include "base/descriptor.h"

/// What a path leads to, found one component at a time as the kernel's own
/// lookup finds it, so that every later step is relative to the directory
/// found. `guarded`: a symbolic link in any component is followed only as
/// the kernel's fs.protected_symlinks lets the caller follow it, whatever the
/// system's setting (not one in a sticky world-writable directory, unless the
/// caller or that directory's owner owns it). A link under /proc (/dev/stdout,
/// /dev/fd/N) is followed as the kernel follows it, to what it stands for,
/// never by its text. `follow_last`: a link at the last component is followed
/// too; else it is what the path names.
struct PathLookup {
    Descriptor directory;  // O_PATH, where `name` is, unless the end is an open file
    std::string name;
    Descriptor file;    // O_PATH, what the path names; none for a new name
    bool named = true;  // false: the path ends at an open file, which has no name here
    struct stat status = {};
    int error = 0;  // why the lookup stopped, with `what`
    const char* what = nullptr;
    bool missing = false;  // it stopped at a directory of the path that is not there

    /// Whether the path was found, up to a last component that may be new.
    bool look_up(const std::string& path, bool guarded, bool follow_last = true);

  private:
    bool stop(const char* doing, int number) {
        what = doing;
        error = number;
        return false;
    }
};
