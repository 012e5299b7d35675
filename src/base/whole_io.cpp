#include "base/whole_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/descriptor.h"
#include "base/signals.h"

bool go_on_after(ssize_t result) {
    return result < 0 && errno == EINTR && ending_signal() == 0;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = write(fd, bytes.data(), bytes.size());
        if (go_on_after(put)) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

bool read_all(int fd, std::string& bytes) {
    return read_all(fd, bytes, bytes.max_size());
}

bool read_all(int fd, std::string& bytes, std::size_t most) {
    char buffer[65536];
    for (std::size_t left = most;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (go_on_after(got)) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (static_cast<std::size_t>(got) > left) {
            errno = EFBIG;
            return false;
        }
        left -= static_cast<std::size_t>(got);
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

bool write_new_file(int directory, const char* name, std::string_view bytes, mode_t mode) {
    Descriptor file(openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (file.get() < 0) {
        return false;
    }
    if (!write_all(file.get(), bytes)) {
        const int saved_errno = errno;
        file.reset();
        errno = saved_errno;
        return false;
    }
    return file.close();
}
