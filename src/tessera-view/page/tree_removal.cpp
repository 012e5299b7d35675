#include "tessera-view/page/tree_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/descriptor.h"
#include "base/directory_entries.h"
#include "tessera-view/page/directory_place.h"

// Empties the directory open as `directory`, never following a link nor
// going into another mount (a directory mounted there, even of the same file
// system); whether it is empty.
bool empty_tree(int directory, std::optional<std::uint64_t> mount) {
    const std::optional<std::uint64_t> own = mount_of(directory);
    if (!own || (mount && *own != *mount)) {
        return false;
    }
    bool empty = true;
    for_each_entry(directory, [&](const char* entry) {
        if (unlinkat(directory, entry, 0) == 0 || errno == ENOENT) {
            return;
        }
        if (errno == EISDIR || errno == EPERM) {
            const Descriptor inside(open_directory(directory, entry));
            if (inside.get() >= 0 && empty_tree(inside.get(), own) &&
                unlinkat(directory, entry, AT_REMOVEDIR) == 0) {
                return;
            }
        }
        empty = false;
    });
    return empty;
}

// Whether `name` in `parent` is the file open as `fd`.
bool still_names(int parent, const std::string& name, int fd) {
    struct stat held = {};
    struct stat named = {};
    return fstat(fd, &held) == 0 &&
           fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Removes the directory open as `directory`, its tree through that descriptor
// and then its name in `parent`, where the name is still its own: whatever
// came to that name meanwhile is not touched. Whether it is gone.
bool remove_held(int parent, const std::string& name, int directory) {
    return empty_tree(directory) && still_names(parent, name, directory) &&
           unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}
