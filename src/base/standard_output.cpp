#include "base/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

StandardOutput::Buffer::Buffer() {
    setp(bytes_.data(), bytes_.data() + bytes_.size());
}

// Once a write failed, the rest is dropped: the run ends with the first reason.
bool StandardOutput::Buffer::write_out() {
    const char* at = pbase();
    while (error_ == 0 && at < pptr()) {
        const ssize_t wrote = write(STDOUT_FILENO, at, static_cast<std::size_t>(pptr() - at));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            // A write that takes nothing sets no errno, so EIO stands in.
            error_ = wrote < 0 ? errno : EIO;
            break;
        }
        at += wrote;
    }
    setp(bytes_.data(), bytes_.data() + bytes_.size());
    return error_ == 0;
}

StandardOutput::Buffer::int_type StandardOutput::Buffer::overflow(int_type byte) {
    if (!write_out()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(byte, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(byte);
        pbump(1);
    }
    // A call with eof only empties the array; returning eof then would mean failure.
    return traits_type::not_eof(byte);
}

int StandardOutput::Buffer::sync() {
    return write_out() ? 0 : -1;
}

std::string cannot_write_standard_output(const std::string& reason) {
    return "Cannot write to standard output: " + reason;
}

StandardOutput::StandardOutput() : stream_(&buffer_) {}

Expected<void> StandardOutput::check() {
    stream_.flush();
    if (buffer_.error() != 0) {
        return Failure::standard_output(std::strerror(buffer_.error()));
    }
    return {};
}
