#pragma once

#include <sys/stat.h>

/// Gives the file open at `fd` the rights of the file it replaces, found at
/// `old_path` (a path the system resolves to it) with `old_status`: its owner
/// and group where the caller may set them, then its mode, then its extended
/// attributes, the ACL among them, where this file system keeps them. Where
/// the owner or the group cannot be kept, the setuid and setgid bits are
/// dropped, as chown(2) drops them; and file capabilities, which the kernel
/// drops from a file that is written, are not copied. Best effort past the
/// mode: false only when the mode could not be set.
bool copy_file_rights(const char* old_path, const struct stat& old_status, int fd);
