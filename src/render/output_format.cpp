/*
 * Checks whether the format FreeImage picks for a file name can store a 24-bit picture, and words
 * the reason if it cannot. The same test decides which formats supply the list of extensions at
 * the end of the message, so the advice agrees with the check. Nothing is opened or written here:
 * the answer rests on the name and on what the library reports about its formats.
 */
#include "render/output_format.h"

#include <FreeImage.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace {

constexpr int BITS_PER_PIXEL = 24;

// Both are asked because a format may be writable and still not take 24 bits a pixel.
bool writes_our_pictures(FREE_IMAGE_FORMAT format) {
    return FreeImage_FIFSupportsWriting(format) == TRUE &&
           FreeImage_FIFSupportsExportBPP(format, BITS_PER_PIXEL) == TRUE;
}

// Each extension once: some formats share theirs (the plain and raw PPM, say).
std::string writable_extensions() {
    std::vector<std::string> seen;
    std::string list;
    for (int index = 0; index < FreeImage_GetFIFCount(); ++index) {
        const auto format = static_cast<FREE_IMAGE_FORMAT>(index);
        const char* const extensions = FreeImage_GetFIFExtensionList(format);
        if (extensions == nullptr || !writes_our_pictures(format)) {
            continue;
        }
        std::istringstream words(extensions);
        for (std::string extension; std::getline(words, extension, ',');) {
            if (std::find(seen.begin(), seen.end(), extension) == seen.end()) {
                list.append(list.empty() ? "" : ", ").append(extension);
                seen.push_back(extension);
            }
        }
    }
    return list;
}

// The text after the last dot of the file's name, or nothing.
std::string extension_of(const std::string& path) {
    const std::size_t name = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    const std::size_t dot = path.rfind('.');
    // A dot in a directory does not count: in "a.b/pic" the name starts at 4 and the dot is at 1,
    // so the result is empty. It is empty for "pic." as well.
    return dot == std::string::npos || dot < name ? std::string() : path.substr(dot + 1);
}

}  // namespace

std::string why_format_cannot_be_written(const char* output_path) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(output_path);
    if (format != FIF_UNKNOWN && writes_our_pictures(format)) {
        return {};
    }
    std::string why;
    // Serves only to word the message; the format itself was chosen by the library.
    const std::string extension = extension_of(output_path);
    if (format != FIF_UNKNOWN) {
        const std::string name = FreeImage_GetFormatFromFIF(format);
        why = FreeImage_FIFSupportsWriting(format) == TRUE
                  ? name + " cannot hold a 24-bit picture"
                  : "FreeImage can read " + name + " but not write it";
    } else if (extension.empty()) {
        why = "the name has no extension to choose the format by";
    } else {
        why = "no format goes by the extension '" + extension + "'";
    }
    return why + "; these extensions write 24-bit pictures: " + writable_extensions();
}
