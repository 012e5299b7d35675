#include "tessera-grid/grid_text.h"

#include <algorithm>
#include <cerrno>

#include "base/whole_io.h"

GridText::GridText(int fd) : fd_(fd), buffer_(new char[BUFFER_SIZE]) {}

void GridText::start(std::uint64_t width) {
    for (std::uint64_t comma = 1; comma < width;) {
        const std::size_t run = std::min<std::uint64_t>(width - comma, BUFFER_SIZE);
        char* at = room(run);
        std::memset(at, ',', run);
        advance(at + run);
        comma += run;
    }
}

void GridText::append(std::string_view text) {
    while (!text.empty()) {
        const std::size_t run = std::min(text.size(), BUFFER_SIZE);
        char* at = room(run);
        std::memcpy(at, text.data(), run);
        advance(at + run);
        text.remove_prefix(run);
    }
}

void GridText::drain() {
    if (error_ == 0 && !write_all(fd_, {buffer_.get(), size_})) {
        error_ = errno;
    }
    size_ = 0;
}

Expected<void> GridText::finish() {
    drain();
    if (error_ != 0) {
        return Failure::output(std::strerror(error_));
    }
    return {};
}
