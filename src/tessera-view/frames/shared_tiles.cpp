#include "tessera-view/frames/shared_tiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

#include "base/descriptor.h"
#include "base/directory_entries.h"
#include "base/whole_io.h"

namespace {

// The name a link is made under before it takes a file's place.
constexpr const char* LINKING = ".linking";

std::uint64_t content_key(std::string_view bytes) {
    return std::hash<std::string_view>{}(bytes) ^ (std::uint64_t{bytes.size()} << 40);
}

bool read_file_at(int directory, const char* name, std::string& bytes) {
    const Descriptor file(openat(directory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    bytes.clear();
    return file.get() >= 0 && read_all(file.get(), bytes);
}

Refusal cannot_share(const std::string& path) {
    return Refusal{"cannot share the frames' tiles: " + path + ": " + std::strerror(errno)};
}

}  // namespace

Outcome<> SharedTiles::take(const std::string& directory) {
    const Descriptor opened(open_directory(page_, directory.c_str()));
    if (opened.get() < 0) {
        return cannot_share(directory);
    }
    std::vector<std::string> names;
    if (!for_each_entry(opened.get(), [&](const char* name) { names.emplace_back(name); })) {
        return cannot_share(directory);
    }
    for (const std::string& name : names) {
        std::string path = directory;
        path.append("/").append(name);
        struct stat status = {};
        if (fstatat(opened.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return cannot_share(path);
        }
        Outcome<> taken =
            S_ISDIR(status.st_mode) ? take(path) : take_file(opened.get(), path, name.c_str());
        if (!taken) {
            return taken;
        }
    }
    return {};
}

Outcome<> SharedTiles::take_file(int directory, const std::string& path, const char* name) {
    ++files_;
    std::string bytes;
    if (!read_file_at(directory, name, bytes)) {
        return cannot_share(path);
    }
    std::vector<std::string>& alike = by_content_[content_key(bytes)];
    std::string other;
    for (const std::string& stored : alike) {
        if (read_file_at(page_, stored.c_str(), other) && other == bytes) {
            // The link is made beside the file, then takes its place in one
            // step: the frame never lacks the tile.
            (void)unlinkat(directory, LINKING, 0);
            if (linkat(page_, stored.c_str(), directory, LINKING, 0) == 0 &&
                renameat(directory, LINKING, directory, name) == 0) {
                return {};
            }
            (void)unlinkat(directory, LINKING, 0);
            break;  // no link to be had: the file stays as it is
        }
    }
    alike.push_back(path);
    ++stored_;
    return {};
}
