/*
 * Walks a path one component at a time, holding the directory reached as a descriptor, so that a
 * link is seen and judged before it is followed. Components still to come form a stack with the
 * next one at its back, and the text of a followed link is pushed there and walked like the rest.
 * Success leaves `directory` and `name`, with `file` too when the entry exists; a stop leaves
 * `what` and `error`.
 */
#include "base/path_lookup.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "base/shared_directory.h"

namespace {

// The kernel's own limit on symlinks followed in one lookup.
constexpr int MAX_SYMLINK_HOPS = 40;

// The empty path makes readlinkat read the link that `link` itself holds open, so the text comes
// from the same entry whose owner was checked, even if its name has since been given to another.
bool read_link(int link, std::string& target) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlinkat(link, "", buffer.data(), buffer.size());
        if (length < 0) {
            return false;
        }
        // A longer target is cut without an error, so a full buffer proves nothing: 255 bytes are
        // accepted, 256 are read again with room for 512.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The links of /proc stand for open files and working directories, which their
// text only describes ("pipe:[1234]", "/tmp/f (deleted)").
bool is_in_proc(int directory) {
    struct statfs system = {};
    return fstatfs(directory, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// The components of `text` go before those still to be looked up; a final
// slash makes the last one a directory, as ".".
void push_components(const std::string& text, std::vector<std::string>& pending) {
    std::vector<std::string> components;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('/', start);
        end = end == std::string::npos ? text.size() : end;
        if (end > start) {
            components.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    if (text.empty() || text.back() == '/') {
        components.emplace_back(".");
    }
    // Reversed, so that pop_back takes the first component: "a/b" put before a waiting "c" gives
    // c, b, a.
    pending.insert(pending.end(), components.rbegin(), components.rend());
}

}  // namespace

bool PathLookup::look_up(const std::string& path, bool guarded, bool follow_last) {
    std::vector<std::string> pending;  // the next component last
    push_components(path, pending);
    directory.reset(open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        return stop("cannot examine", errno);
    }
    for (int hops = 0; !pending.empty();) {
        name = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        // "dir/" ends in the added ".", so it stops here with EISDIR, as do an empty path and "/".
        if (name == "." || name == "..") {
            if (last) {
                return stop("cannot open", EISDIR);
            }
            // Taken from the directory really reached, so after a link it is the parent of the
            // link's target.
            if (name == "..") {
                directory.reset(openat(directory.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (directory.get() < 0) {
                    return stop("cannot examine", errno);
                }
            }
            continue;
        }
        Descriptor entry(openat(directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (entry.get() < 0) {
            if (errno == ENOENT && last) {
                return true;  // a new name
            }
            missing = errno == ENOENT;
            return stop("cannot examine", errno);
        }
        if (fstat(entry.get(), &status) != 0) {
            return stop("cannot examine", errno);
        }
        if (S_ISLNK(status.st_mode) && (!last || follow_last)) {
            if (guarded && !may_trust(status, directory.get())) {
                return stop("cannot follow the symbolic link", EACCES);
            }
            // Counted over the whole walk, which ends a link that leads back to itself: 40 are
            // followed, the 41st gives ELOOP.
            if (++hops > MAX_SYMLINK_HOPS) {
                return stop("cannot follow the link", ELOOP);
            }
            if (is_in_proc(directory.get())) {
                // The kernel follows its own link to the very file it stands for.
                entry.reset(openat(directory.get(), name.c_str(), O_PATH | O_CLOEXEC));
                if (entry.get() < 0 || fstat(entry.get(), &status) != 0) {
                    return stop("cannot follow the link", errno);
                }
                if (last) {
                    // `directory` and `name` still tell where the link is, not the file it stands
                    // for.
                    named = false;
                    file = std::move(entry);
                    return true;
                }
                if (!S_ISDIR(status.st_mode)) {
                    return stop("cannot examine", ENOTDIR);
                }
                directory = std::move(entry);
                continue;
            }
            std::string target;
            if (!read_link(entry.get(), target)) {
                return stop("cannot follow the link", errno);
            }
            if (target.empty()) {
                return stop("cannot follow the link", ENOENT);
            }
            // A relative target starts from the directory that holds the link, so `directory`
            // stays as it is.
            push_components(target, pending);
            if (target.starts_with('/')) {
                directory.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (directory.get() < 0) {
                    return stop("cannot examine", errno);
                }
            }
            continue;
        }
        // `status` was read from this very descriptor, so the two describe one file; with
        // `follow_last` false it may be a link.
        if (last) {
            file = std::move(entry);
            return true;
        }
        if (!S_ISDIR(status.st_mode)) {
            return stop("cannot examine", ENOTDIR);
        }
        directory = std::move(entry);
    }
    return true;
}
