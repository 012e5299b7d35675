#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "base/descriptor.h"

/// The directory `name` in `parent`, open for reading, never through a link
/// at `name`; -1 with errno set where it cannot be had.
inline int open_directory(int parent, const char* name) {
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Calls `visit` with the name of each entry of `directory` but . and .., as
// readdir lists them; the directory stays open for the caller. False when it
// cannot be listed.
template <class Visit>
bool for_each_entry(int directory, const Visit& visit) {
    Descriptor listed(dup(directory));
    DIR* entries = listed.get() >= 0 ? fdopendir(listed.get()) : nullptr;
    if (entries == nullptr) {
        return false;
    }
    listed.release();  // closedir's now
    while (const dirent* entry = readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            visit(entry->d_name);
        }
    }
    closedir(entries);
    return true;
}
