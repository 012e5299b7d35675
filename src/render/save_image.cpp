/*
 * Saves a bitmap through a `ReplacementFile`: the format is settled first, FreeImage then writes
 * by way of a `WriteHandle`, and only a flushed, complete picture is committed.
 */
#include "render/save_image.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "render/replace_file.h"
#include "render/write_handle.h"

namespace {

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
    WriteHandle handle(file.stream());
    FreeImageIO io = WriteHandle::io();
    const bool saved = FreeImage_SaveToHandle(format, bitmap, &io, &handle, 0) == TRUE;
    // Checked before `saved`, so that a failed write is reported even when FreeImage fails too.
    if (!handle.flush()) {
        report(output_path, std::string("cannot write: ") + std::strerror(handle.write_errno()));
        return false;
    }
    // No write error here, so no message; the destructor of `file` drops the uncommitted temporary
    // file.
    if (!saved) {
        return false;
    }
    if (!file.commit()) {
        report(output_path, file.failure());
        return false;
    }
    return true;
}
