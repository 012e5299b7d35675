#include "tessera-view/page/directory_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "base/descriptor.h"

// Where the descriptor's file is, as the system names it.
std::optional<std::string> real_path_of(int fd) {
    std::string path(PATH_MAX, '\0');
    const ssize_t length = readlink(descriptor_path(fd).c_str(), path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
        return std::nullopt;
    }
    path.resize(static_cast<std::size_t>(length));
    return path;
}

// Where `name` in the directory `parent` is, as the system names it.
std::optional<std::string> real_path_in(int parent, const std::string& name) {
    std::optional<std::string> path = real_path_of(parent);
    if (path) {
        path->append(*path == "/" ? "" : "/").append(name);
    }
    return path;
}

// Whether `path` is `directory` or lies inside it.
bool lies_in(const std::string& path, const std::string& directory) {
    return path == directory || (path.starts_with(directory) &&
                                 (directory == "/" || path.compare(directory.size(), 1, "/") == 0));
}

// The mount a directory lies on; a bind mount of the same file system has a
// device of the same number, and only this tells it apart.
std::optional<std::uint64_t> mount_of(int directory) {
    struct statx status = {};
    if (statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID) == 0) {
        return std::nullopt;
    }
    return status.stx_mnt_id;
}

// Where a mount point lies within `directory` or is it: what removing the
// directory's tree would empty, read from /proc/self/mountinfo, whose mount
// points escape a blank, a tab, a line end and a backslash as \NNN.
bool mounted_inside(int directory) {
    const std::optional<std::string> path = real_path_of(directory);
    if (!path) {
        return true;  // unknown: as if mounted, which refuses
    }
    std::ifstream mounts("/proc/self/mountinfo");
    if (!mounts) {
        return true;
    }
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id;
        std::string parent;
        std::string device;
        std::string root;
        std::string escaped;
        fields >> id >> parent >> device >> root >> escaped;
        std::string point;
        for (std::size_t at = 0; at < escaped.size(); ++at) {
            if (escaped[at] == '\\' && at + 3 < escaped.size()) {
                point += static_cast<char>(std::stoi(escaped.substr(at + 1, 3), nullptr, 8));
                at += 3;
            } else {
                point += escaped[at];
            }
        }
        if (lies_in(point, *path)) {
            return true;
        }
    }
    return false;
}
