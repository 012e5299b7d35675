#include "save/file_rights.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace {

// Every attribute name of the file at `path`, each ended by a NUL.
std::vector<char> attribute_names(const char* path) {
    for (;;) {
        const ssize_t size = listxattr(path, nullptr, 0);
        if (size <= 0) {
            return {};
        }
        std::vector<char> names(static_cast<std::size_t>(size));
        const ssize_t got = listxattr(path, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) {  // ERANGE: the list grew in between
            return {};
        }
    }
}

void copy_attribute(const char* path, const char* name, int fd) {
    for (;;) {
        const ssize_t size = getxattr(path, name, nullptr, 0);
        if (size < 0) {
            return;
        }
        std::vector<char> value(static_cast<std::size_t>(size));
        const ssize_t got = getxattr(path, name, value.data(), value.size());
        if (got >= 0) {
            // Refused where this file system or the caller's rights do not allow it.
            (void)fsetxattr(fd, name, value.data(), static_cast<std::size_t>(got), 0);
            return;
        }
        if (errno != ERANGE) {
            return;
        }
    }
}

}  // namespace

bool copy_file_rights(const char* old_path, const struct stat& old_status, int fd) {
    // Whoever may not give the file away keeps its group where they belong to
    // it; whether either took shows in the status that follows.
    if (fchown(fd, old_status.st_uid, old_status.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), old_status.st_gid) != 0) {
        errno = 0;
    }
    struct stat now = {};
    mode_t mode = old_status.st_mode & 07777;
    if (fstat(fd, &now) != 0 || now.st_uid != old_status.st_uid ||
        now.st_gid != old_status.st_gid) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    if (fchmod(fd, mode) != 0) {
        return false;
    }
    const std::vector<char> names = attribute_names(old_path);
    for (std::size_t at = 0; at < names.size();) {
        const std::string_view name(names.data() + at);
        at += name.size() + 1;
        if (name != "security.capability") {
            copy_attribute(old_path, name.data(), fd);
        }
    }
    return true;
}
