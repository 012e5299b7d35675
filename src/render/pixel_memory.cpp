/*
 * Manages one anonymous memory mapping, from reserving it through growing and trimming it to
 * unmapping it. An empty object has a null pointer and a size of 0, and moving from an object
 * leaves it so, which keeps a mapping from being released twice.
 */
#include "render/pixel_memory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

// With pages of 4096 bytes, 5000 becomes 8192, while 0 stays 0.
std::size_t page_rounded(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

Expected<PixelMemory> PixelMemory::reserve(std::size_t bytes) {
    // `mmap` refuses a length of zero, so an empty object stands for it.
    if (bytes == 0) {
        return PixelMemory();
    }
    // MAP_NORESERVE: what is never drawn is never committed.
    void* const data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (data == MAP_FAILED) {
        return Failure::out_of_memory();
    }
    return PixelMemory(static_cast<unsigned char*>(data), bytes);
}

PixelMemory::~PixelMemory() {
    if (data_ != nullptr) {
        munmap(data_, bytes_);
    }
}

PixelMemory& PixelMemory::operator=(PixelMemory&& other) noexcept {
    // Without this test, assigning an object to itself would unmap its own pages.
    if (this != &other) {
        if (data_ != nullptr) {
            munmap(data_, bytes_);
        }
        data_ = std::exchange(other.data_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

Expected<void> PixelMemory::grow(std::size_t bytes) {
    if (data_ == nullptr) {
        Expected<PixelMemory> reserved = reserve(bytes);
        if (!reserved) {
            return reserved.error();
        }
        *this = std::move(*reserved);
        return {};
    }
    if (bytes <= bytes_) {
        return {};
    }
    void* const data = mremap(data_, bytes_, bytes, MREMAP_MAYMOVE);
    // A failed `mremap` leaves the old mapping in place, so the members still describe it.
    if (data == MAP_FAILED) {
        return Failure::out_of_memory();
    }
    data_ = static_cast<unsigned char*>(data);
    bytes_ = bytes;
    return {};
}

void PixelMemory::shrink(std::size_t bytes) {
    // `munmap` needs an address on a page boundary, so the page holding the last kept byte stays
    // whole.
    const std::size_t kept = page_rounded(bytes);
    if (data_ != nullptr && kept == 0) {
        *this = PixelMemory();
    } else if (data_ != nullptr && kept < bytes_) {
        munmap(data_ + kept, bytes_ - kept);
        bytes_ = kept;
    }
}
