#include "save/saved_picture.h"

#include <tiffio.h>

#include <cstdio>
#include <memory>

#include "picture/owned_bitmap.h"
#include "picture/picture_size.h"

namespace {

// libtiff speaks on standard error by itself, not through FreeImage, and
// FreeImage's TIFF reader asks it for tags it does not know: the read-back
// is the tool's own check, so it stays silent while it runs.
class QuietTiff {
  public:
    QuietTiff() : error_(TIFFSetErrorHandler(nullptr)), warning_(TIFFSetWarningHandler(nullptr)) {}
    ~QuietTiff() {
        TIFFSetErrorHandler(error_);
        TIFFSetWarningHandler(warning_);
    }
    QuietTiff(const QuietTiff&) = delete;
    QuietTiff& operator=(const QuietTiff&) = delete;

  private:
    TIFFErrorHandler error_;
    TIFFErrorHandler warning_;
};

// The portable anymap formats share one signature, so the first of them is
// what FreeImage recognises a file of any of them as.
bool same_family(FREE_IMAGE_FORMAT a, FREE_IMAGE_FORMAT b) {
    auto family = [](FREE_IMAGE_FORMAT format) {
        switch (format) {
            case FIF_PBM:
            case FIF_PBMRAW:
            case FIF_PGM:
            case FIF_PGMRAW:
            case FIF_PPM:
            case FIF_PPMRAW:
                return FIF_PBM;
            default:
                return format;
        }
    };
    return family(a) == family(b);
}

}  // namespace

Expected<void> check_saved_picture(FreeImageIO& io, fi_handle handle, FREE_IMAGE_FORMAT format,
                                   unsigned width, unsigned height) {
    const std::string expected = " for a " + PictureSize{width, height}.text() + " picture";
    if (io.seek_proc(handle, 0, SEEK_SET) != 0) {
        return Failure::output("FreeImage wrote a file that cannot be read back" + expected);
    }
    const FREE_IMAGE_FORMAT found = FreeImage_GetFileTypeFromHandle(&io, handle, 0);
    if (found == FIF_UNKNOWN) {
        return Failure::output("FreeImage wrote a file of no format it reads" + expected);
    }
    const std::string name = FreeImage_GetFormatFromFIF(found);
    if (!same_family(found, format)) {
        return Failure::output("FreeImage wrote a " + name + expected);
    }
    if (FreeImage_FIFSupportsNoPixels(found) != TRUE) {
        return {};
    }
    if (io.seek_proc(handle, 0, SEEK_SET) != 0) {
        return Failure::output("FreeImage wrote a file that cannot be read back" + expected);
    }
    const QuietTiff quiet;
    const OwnedBitmap header(FreeImage_LoadFromHandle(found, &io, handle, FIF_LOAD_NOPIXELS));
    if (header == nullptr) {
        return Failure::output("FreeImage wrote a " + name + " it cannot read back" + expected);
    }
    const unsigned found_width = FreeImage_GetWidth(header.get());
    const unsigned found_height = FreeImage_GetHeight(header.get());
    if (found_width != width || found_height != height) {
        return Failure::output("FreeImage wrote a " +
                               PictureSize{found_width, found_height}.text() + " " + name +
                               expected);
    }
    return {};
}
