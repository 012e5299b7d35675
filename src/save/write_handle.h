#pragma once

#include <FreeImage.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/expected.h"

/// What FreeImage writes a picture through: a stream of the tool's own.
/// FreeImage's own file saving ignores failed writes, so a full disk would pass
/// for a saved picture; this handle remembers the first failure. And most of
/// its writers hand over a few bytes at a time, so the handle gathers them and
/// writes large pieces; seeking, telling and reading see the file as written.
class WriteHandle {
  public:
    /// Large enough that a system call carries many of the writers' pieces;
    /// larger buffers measured slower, as their pages are fresh memory.
    static constexpr std::size_t BUFFER_SIZE = std::size_t{256} << 10;

    explicit WriteHandle(std::FILE* file);

    /// The functions for FreeImage_SaveToHandle, with `this` as their handle.
    static FreeImageIO io();

    /// Hands the gathered bytes to the stream: nothing, or the system's
    /// reason for the first write that failed ("cannot write: No space left
    /// on device").
    Expected<void> finish();

    /// From now on adds the bytes written to the file to `written`, as they go.
    void count_into(std::atomic<std::uint64_t>* written) { written_ = written; }

  private:
    // FreeImage's callbacks can hand back only a count: the first failure's
    // errno is kept for `finish` to tell.
    bool flush();
    static WriteHandle& of(fi_handle handle) { return *static_cast<WriteHandle*>(handle); }
    static unsigned DLL_CALLCONV read(void* buffer, unsigned size, unsigned count,
                                      fi_handle handle);
    static unsigned DLL_CALLCONV write(void* buffer, unsigned size, unsigned count,
                                       fi_handle handle);
    static int DLL_CALLCONV seek(fi_handle handle, long offset, int origin);
    static long DLL_CALLCONV tell(fi_handle handle);

    bool write_through(const void* bytes, std::size_t size);

    std::FILE* file_;
    std::unique_ptr<char[]> pending_;
    std::size_t pending_size_ = 0;
    int write_errno_ = 0;
    std::atomic<std::uint64_t>* written_ = nullptr;
};
