#include "render/save_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "render/replace_file.h"

namespace {

// FreeImage's own file saving ignores failed writes, so a full disk would pass
// for a saved picture; this handle remembers the first failure.
struct WriteHandle {
    std::FILE* file;
    int write_errno = 0;
};

WriteHandle& handle_of(fi_handle handle) {
    return *static_cast<WriteHandle*>(handle);
}

unsigned DLL_CALLCONV read_proc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fread(buffer, size, count, handle_of(handle).file));
}

unsigned DLL_CALLCONV write_proc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    WriteHandle& target = handle_of(handle);
    const std::size_t written = std::fwrite(buffer, size, count, target.file);
    if (written != count && target.write_errno == 0) {
        target.write_errno = errno != 0 ? errno : EIO;
    }
    return static_cast<unsigned>(written);
}

int DLL_CALLCONV seek_proc(fi_handle handle, long offset, int origin) {
    return std::fseek(handle_of(handle).file, offset, origin);
}

long DLL_CALLCONV tell_proc(fi_handle handle) {
    return std::ftell(handle_of(handle).file);
}

void report(const char* output_path, const std::string& failure) {
    std::cerr << "Cannot save to '" << output_path << "': " << failure << ".\n";
}

}  // namespace

bool save_image(FIBITMAP* bitmap, const char* output_path) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(output_path);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(format)) {
        return false;
    }

    ReplacementFile file(output_path);
    if (file.stream() == nullptr) {
        report(output_path, file.failure());
        return false;
    }
    WriteHandle handle{file.stream()};
    FreeImageIO io{read_proc, write_proc, seek_proc, tell_proc};
    const bool saved = FreeImage_SaveToHandle(format, bitmap, &io, &handle, 0) == TRUE;
    if (handle.write_errno != 0) {
        report(output_path, std::string("cannot write: ") + std::strerror(handle.write_errno));
        return false;
    }
    if (!saved) {
        return false;
    }
    if (!file.commit()) {
        report(output_path, file.failure());
        return false;
    }
    return true;
}
