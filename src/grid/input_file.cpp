#include "grid/input_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

Expected<InputFile> InputFile::open(const char* path) {
    Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
    struct stat status = {};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0) {
        return Failure::input(std::strerror(errno));
    }
    return InputFile(std::move(fd), status);
}
