#include "save/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/descriptor.h"
#include "base/random_name.h"
#include "base/signals.h"
#include "base/umask.h"
#include "save/file_rights.h"

namespace {

// ".tessera-" and ten letters, whatever the output's name.
constexpr int NAME_TRIES = 100;

mode_t mode_for_new_file() {
    return 0666 & ~current_umask();
}

}  // namespace

Failure ReplacementFile::failure(const char* what) {
    return Failure::output(std::string(what) + ": " + std::strerror(errno));
}

// Tries `create`, with the signals blocked, under fresh names until one is not
// taken; the name it took is then the temporary's, which a signal removes.
template <class Create>
bool ReplacementFile::take_temporary_name(const Create& create) {
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        std::string name = random_name(".tessera-");
        const SignalsBlocked blocked(SignalsBlocked::Which::ending_the_run);
        if (create(name)) {
            set_pending_temporary(output_.directory(), name);
            temporary_name_ = std::move(name);
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return false;
}

Expected<void> ReplacementFile::open() {
    const int directory = output_.directory();
    int fd = openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    unnamed_ = fd >= 0;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // This file system has no unnamed files: one with a name, which the signals remove.
        (void)take_temporary_name([&](const std::string& name) {
            fd = openat(directory, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
            return fd >= 0;
        });
    }
    if (fd < 0) {
        return failure("cannot create a file beside it");
    }
    return open_stream(fd);
}

// Some formats read back what they wrote, hence a stream open for both.
Expected<void> ReplacementFile::open_stream(int fd) {
    stream_ = fdopen(fd, "w+b");
    if (stream_ == nullptr) {
        const Failure cannot = failure("cannot prepare a file beside it");
        close(fd);
        remove_named();
        return cannot;
    }
    return {};
}

ReplacementFile::~ReplacementFile() {
    if (stream_ != nullptr) {
        (void)std::fclose(stream_);  // the contents are being thrown away
    }
    remove_named();
}

void ReplacementFile::remove_named() {
    if (!temporary_name_.empty()) {
        const SignalsBlocked blocked(SignalsBlocked::Which::ending_the_run);
        unlinkat(output_.directory(), temporary_name_.c_str(), 0);
        clear_pending_temporary();
        temporary_name_.clear();
    }
}

// Links the whole, unnamed file into the directory under a temporary name.
Expected<void> ReplacementFile::give_name() {
    const int fd = fileno(stream_);
    const bool named = take_temporary_name([&](const std::string& name) {
        return linkat(AT_FDCWD, descriptor_path(fd).c_str(), output_.directory(), name.c_str(),
                      AT_SYMLINK_FOLLOW) == 0 ||
               // no /proc: the way that needs privilege
               (errno == ENOENT &&
                linkat(fd, "", output_.directory(), name.c_str(), AT_EMPTY_PATH) == 0);
    });
    if (!named) {
        return failure("cannot name the file beside it");
    }
    unnamed_ = false;
    return {};
}

// A link to the input, made at the name during the run, is replaced as a
// link; the input itself, moved to the name, would lose its bytes.
Expected<void> ReplacementFile::check_name_not_input() const {
    struct stat entry = {};
    if (input_path_.empty() ||
        fstatat(output_.directory(), output_.name().c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};
    }
    return check_entry_not_input(output_.directory(), output_.name(), entry, input_path_,
                                 input_read_ ? &*input_read_ : nullptr);
}

// A failed commit stays failed: a second one must not report a file put in place.
Expected<void> ReplacementFile::commit() {
    if (failed_) {
        return *failed_;
    }
    if (placed_) {
        return {};
    }
    if (stream_ == nullptr) {
        return Failure::output("cannot write: no file was made beside it");
    }
    Expected<void> placed = put_in_place();
    if (!placed) {
        failed_ = placed.error();
    }
    placed_ = placed.has_value();
    return placed;
}

Expected<void> ReplacementFile::put_in_place() {
    const int fd = fileno(stream_);
    Expected<void> ready;
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
        ready = failure("cannot write");
    } else if (output_.exists()
                   ? !copy_file_rights(descriptor_path(output_.directory(), output_.name()).c_str(),
                                       output_.status(), fd)
                   : fchmod(fd, mode_for_new_file()) != 0) {
        ready = failure("cannot set the mode of the file beside it");
    } else if (unnamed_) {
        ready = give_name();
    }
    const bool closed = std::fclose(stream_) == 0;
    const int close_errno = errno;
    stream_ = nullptr;
    if (!ready || !closed) {
        remove_named();
        if (ready) {
            errno = close_errno;
            ready = failure("cannot write");
        }
        return ready;
    }
    {
        const SignalsBlocked blocked(SignalsBlocked::Which::ending_the_run);
        if (Expected<void> other = check_name_not_input(); !other) {
            remove_named();
            return other;
        }
        if (renameat(output_.directory(), temporary_name_.c_str(), output_.directory(),
                     output_.name().c_str()) == 0) {
            clear_pending_temporary();
            temporary_name_.clear();
            return {};
        }
        ready = failure("cannot replace");
    }
    remove_named();
    return ready;
}
