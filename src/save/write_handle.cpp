/*
 * Gathers the many small writes FreeImage makes through its callbacks and passes them to a stdio
 * stream in large pieces. Bytes go from `write` into the pending buffer, or straight on when one
 * call fills it by itself, and `write_through` alone puts them in the stream. `read` and `seek`
 * flush first, while `tell` only adds the pending count to the stream's position. The first failed
 * write leaves its errno in `write_errno_`, which nothing clears, so later writes are refused and
 * `finish` can still tell the reason.
 */
#include "save/write_handle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

WriteHandle::WriteHandle(std::FILE* file)
    : file_(file), pending_(std::make_unique_for_overwrite<char[]>(BUFFER_SIZE)) {
    // The gathering is done here; a second buffer would split each piece in two writes.
    (void)std::setvbuf(file_, nullptr, _IONBF, 0);
}

FreeImageIO WriteHandle::io() {
    return FreeImageIO{read, write, seek, tell};
}

bool WriteHandle::write_through(const void* bytes, std::size_t size) {
    // A writer may hand over a whole picture at once: pieces, so that what is
    // written can be told as it goes.
    constexpr std::size_t PIECE = std::size_t{8} << 20;
    const auto* const start = static_cast<const char*>(bytes);
    // A kept errno ends the loop before its next piece, so nothing is written after a gap. 20 MiB
    // go as pieces of 8, 8 and 4 MiB.
    for (std::size_t at = 0; at < size && write_errno_ == 0; at += PIECE) {
        const std::size_t piece = std::min(PIECE, size - at);
        if (std::fwrite(start + at, 1, piece, file_) != piece) {
            // Zero in `write_errno_` means no failure, so a short write that set no errno is kept
            // as EIO.
            write_errno_ = errno != 0 ? errno : EIO;
        } else if (written_ != nullptr) {
            written_->fetch_add(piece, std::memory_order_relaxed);
        }
    }
    return write_errno_ == 0;
}

Expected<void> WriteHandle::finish() {
    if (!flush()) {
        return Failure::output(std::string("cannot write: ") + std::strerror(write_errno_));
    }
    return {};
}

bool WriteHandle::flush() {
    // The count is zeroed before the write, so bytes that failed are not handed over again.
    const std::size_t size = std::exchange(pending_size_, 0);
    return write_through(pending_.get(), size);
}

unsigned DLL_CALLCONV WriteHandle::write(void* buffer, unsigned size, unsigned count,
                                         fi_handle handle) {
    WriteHandle& self = of(handle);
    const std::size_t bytes = std::size_t{size} * count;
    // Older bytes must reach the stream first to keep the order: with 262,000 pending, 200 more
    // would pass the 262,144 of the buffer, so it is flushed.
    if (self.pending_size_ + bytes > BUFFER_SIZE && !self.flush()) {
        return 0;
    }
    // Nothing is pending here, as even one byte beside this many would have been flushed above.
    if (bytes >= BUFFER_SIZE) {
        return self.write_through(buffer, bytes) ? count : 0;
    }
    std::memcpy(self.pending_.get() + self.pending_size_, buffer, bytes);
    self.pending_size_ += bytes;
    return self.write_errno_ == 0 ? count : 0;
}

unsigned DLL_CALLCONV WriteHandle::read(void* buffer, unsigned size, unsigned count,
                                        fi_handle handle) {
    WriteHandle& self = of(handle);
    if (!self.flush()) {
        return 0;
    }
    return static_cast<unsigned>(std::fread(buffer, size, count, self.file_));
}

int DLL_CALLCONV WriteHandle::seek(fi_handle handle, long offset, int origin) {
    WriteHandle& self = of(handle);
    if (!self.flush()) {
        return -1;
    }
    return std::fseek(self.file_, offset, origin);
}

long DLL_CALLCONV WriteHandle::tell(fi_handle handle) {
    const WriteHandle& self = of(handle);
    const long written = std::ftell(self.file_);
    // The gathered bytes follow what the stream has written.
    if (written < 0 ||
        self.pending_size_ > static_cast<std::size_t>(std::numeric_limits<long>::max() - written)) {
        return -1;
    }
    return written + static_cast<long>(self.pending_size_);
}
