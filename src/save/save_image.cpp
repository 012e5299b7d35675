#include "save/save_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "save/output_format.h"
#include "save/replace_file.h"
#include "save/saved_picture.h"
#include "save/write_handle.h"

namespace {

// FreeImage tells why a save failed only to a process-wide callback, so the
// messages of the save under way are kept here.
std::vector<std::string>* library_messages = nullptr;

void DLL_CALLCONV keep_library_message(FREE_IMAGE_FORMAT format, const char* message) {
    if (library_messages == nullptr || message == nullptr) {
        return;
    }
    try {
        std::string words =
            format == FIF_UNKNOWN ? std::string() : FreeImage_GetFormatFromFIF(format);
        words.append(words.empty() ? "" : ": ").append(message);
        // One line, without the library's own full stop.
        const auto line_end = [](char c) { return c == '\n' || c == '\r'; };
        std::ranges::replace_if(words, line_end, ' ');
        while (!words.empty() && (words.back() == '.' || words.back() == ' ')) {
            words.pop_back();
        }
        library_messages->push_back(std::move(words));
    } catch (const std::bad_alloc&) {
        // a message lost is better than an exception through the library
    }
}

// Keeps the library's messages while it lives.
class LibraryMessages {
  public:
    LibraryMessages() {
        library_messages = &messages_;
        FreeImage_SetOutputMessage(keep_library_message);
    }
    ~LibraryMessages() {
        FreeImage_SetOutputMessage(nullptr);
        library_messages = nullptr;
    }
    LibraryMessages(const LibraryMessages&) = delete;
    LibraryMessages& operator=(const LibraryMessages&) = delete;

    [[nodiscard]] std::string joined() const {
        std::string text;
        for (const std::string& message : messages_) {
            text.append(text.empty() ? "" : "; ").append(message);
        }
        return text;
    }

  private:
    std::vector<std::string> messages_;
};

}  // namespace

Expected<void> save_image(FIBITMAP* bitmap, const ResolvedOutput& output,
                          const std::optional<struct stat>& input_read, Progress* progress) {
    const FREE_IMAGE_FORMAT format = output.format().format;
    if (progress != nullptr) {
        progress->format.store(FreeImage_GetFormatFromFIF(format), std::memory_order_relaxed);
        progress->begin(Progress::Phase::saving,
                        uncompressed_file_bytes(output.format(), FreeImage_GetWidth(bitmap),
                                                FreeImage_GetHeight(bitmap)));
    }
    ReplacementFile file(output.path(), output.input_path(), input_read);
    if (Expected<void> opened = file.open(); !opened) {
        return opened;
    }
    WriteHandle handle(file.stream());
    handle.count_into(progress != nullptr ? &progress->done : nullptr);
    FreeImageIO io = WriteHandle::io();
    const LibraryMessages messages;
    const bool saved = FreeImage_SaveToHandle(format, bitmap, &io, &handle, 0) == TRUE;
    if (Expected<void> written = handle.finish(); !written) {
        return written;
    }
    if (!saved) {
        return Failure::output(messages.joined());
    }
    // A writer that cut a side to fewer bits, or stopped short, still says it
    // succeeded: the file must read back as the picture before it replaces anything.
    if (Expected<void> same = check_saved_picture(io, &handle, format, FreeImage_GetWidth(bitmap),
                                                  FreeImage_GetHeight(bitmap));
        !same) {
        return same;
    }
    return file.commit();
}
