#pragma once

#include <sys/stat.h>
#include <unistd.h>

/// A sticky, world-writable directory, as /tmp is: where other users' links and
/// files cannot be trusted. Its owner, when it is one.
inline bool is_shared_directory(int directory, uid_t& owner) {
    struct stat status = {};
    if (fstat(directory, &status) != 0) {
        return true;  // unknown: trust nothing
    }
    owner = status.st_uid;
    return (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
}

/// fs.protected_symlinks for links, fs.protected_regular for files: in a shared
/// directory, only what the caller or the directory's owner owns.
inline bool may_trust(const struct stat& entry, int directory) {
    uid_t owner = 0;
    return !is_shared_directory(directory, owner) || entry.st_uid == geteuid() ||
           entry.st_uid == owner;
}
