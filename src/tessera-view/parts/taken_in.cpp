#include "tessera-view/parts/taken_in.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/descriptor.h"
#include "base/umask.h"
#include "base/whole_io.h"

namespace {

Refusal system_reason() {
    return Refusal{std::strerror(errno)};
}

// A copy of the caller's own, of a file that is still the part's own, as
// closed as the umask or the file's own rights make it: a file closed to
// others stays closed in the page.
Outcome<> copy(int from, int to, const std::string& name, uid_t owner) {
    const Descriptor file(
        openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status = {};
    if (file.get() < 0 || fstat(file.get(), &status) != 0) {
        return system_reason();
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != owner) {
        return Refusal{"it changed while the page was made"};
    }
    std::string bytes;
    if (!read_all(file.get(), bytes) ||
        !write_new_file(to, name.c_str(), bytes, status.st_mode & 0666)) {
        return system_reason();
    }
    return {};
}

}  // namespace

TakenIn::TakenIn(const PageDirectory& page)
    : links_(!page.given_away()), mode_(0666 & ~current_umask()) {
    struct stat status = {};
    links_ = links_ && fstat(page.fd(), &status) == 0;
    device_ = status.st_dev;
}

Outcome<> TakenIn::take(int from, int to, const std::string& name, uid_t owner) const {
    struct stat file = {};
    if (fstatat(from, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
        return system_reason();
    }
    const bool linkable = links_ && S_ISREG(file.st_mode) && file.st_dev == device_ &&
                          file.st_uid == geteuid() && (file.st_mode & 07777) == mode_;
    if (!linkable) {
        return copy(from, to, name, owner);
    }
    if (linkat(from, name.c_str(), to, name.c_str(), 0) != 0) {
        // Another mount of the same file system, or one without hard links.
        if (errno == EXDEV || errno == EPERM || errno == EMLINK) {
            return copy(from, to, name, owner);
        }
        return system_reason();
    }
    // What was linked is what was looked at, or it was swapped in between.
    struct stat linked = {};
    if (fstatat(to, name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
        linked.st_ino != file.st_ino || linked.st_dev != file.st_dev) {
        (void)unlinkat(to, name.c_str(), 0);
        return Refusal{"it changed while the page was made"};
    }
    return {};
}
