#include "tessera-view/frames/frame_page.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/descriptor.h"
#include "base/directory_entries.h"
#include "base/shown_text.h"
#include "tessera-view/frames/frame_size.h"
#include "tessera-view/frames/shared_tiles.h"
#include "tessera-view/page/page_directory.h"
#include "tessera-view/page/page_files.h"
#include "tessera-view/page/picture_tiles.h"
#include "tessera-view/pictures/pictures.h"
#include "tessera-view/pyramid/pyramid_shape.h"

namespace {

// Each frame's places take a share of a page's, so that the page of many
// frames stays bounded as one frame's is, in the script a frame loads.
constexpr std::size_t FRAME_PLACE_SHARE = 8;

constexpr const char* FRAMES = "frames";

// The size of each frame, read from its header; refused at the first that
// cannot be read or is of another size than the first.
Outcome<> check_sizes(const std::vector<const char*>& frames,
                      const std::optional<std::string>& vipsheader, std::uint64_t& width,
                      std::uint64_t& height) {
    for (const char* frame : frames) {
        const Outcome<Pictures> opened = open_pictures({frame}, vipsheader);
        if (!opened) {
            return opened.error();
        }
        if (frame == frames.front()) {
            width = opened->width;
            height = opened->height;
        } else if (opened->width != width || opened->height != height) {
            return other_size(frame, opened->width, opened->height, frames.front(), width, height);
        }
    }
    return {};
}

// Frame `number`'s pyramid, key tiles and legend, in frames/NUMBER.
Outcome<FrameLegend> make_frame(const FramesAsked& asked, std::size_t number, int page,
                                const std::optional<std::string>& vips,
                                const std::optional<std::string>& vipsheader, std::uint64_t width,
                                std::uint64_t height) {
    const char* name = asked.frames[number - 1];
    FrameLegend frame{page_title(name, 1), std::string(FRAMES) + "/" + std::to_string(number), {}};
    Outcome<Pictures> picture = open_pictures({name}, vipsheader);
    if (!picture) {
        return picture.error();
    }
    if (picture->width != width || picture->height != height) {
        return Refusal{quoted_name(name) + " changed size while the page was made"};
    }
    if (mkdirat(page, frame.path.c_str(), 0777) != 0) {
        return Refusal{"cannot make " + frame.path + ": " + std::strerror(errno)};
    }
    const Descriptor directory(open_directory(page, frame.path.c_str()));
    if (directory.get() < 0) {
        return Refusal{"cannot open " + frame.path + ": " + std::strerror(errno)};
    }
    Outcome<Legend> legend = make_picture_tiles(*picture, asked.rules, directory.get(), vips,
                                                MOST_PLACE_RUNS / FRAME_PLACE_SHARE);
    if (!legend) {
        return legend.error();
    }
    frame.legend = std::move(*legend);
    return frame;
}

}  // namespace

Outcome<std::string> page_of_frames(const FramesAsked& asked,
                                    const std::optional<std::string>& vips,
                                    const std::optional<std::string>& vipsheader) {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    if (Outcome<> sized = check_sizes(asked.frames, vipsheader, width, height); !sized) {
        return sized.error();
    }
    Outcome<PageDirectory> page =
        PageDirectory::prepare(asked.directory, PAGE, asked.frames, asked.program);
    if (!page) {
        return page.error();
    }
    if (mkdirat(page->fd(), FRAMES, 0777) != 0) {
        return Refusal{"cannot make the frames: " + std::string(std::strerror(errno))};
    }
    SharedTiles shared(page->fd());
    std::vector<FrameLegend> frames;
    for (std::size_t number = 1; number <= asked.frames.size(); ++number) {
        Outcome<FrameLegend> frame =
            make_frame(asked, number, page->fd(), vips, vipsheader, width, height);
        if (!frame) {
            return frame.error();
        }
        if (Outcome<> taken = shared.take(frame->path + "/" + TILES); !taken) {
            return taken.error();
        }
        frames.push_back(std::move(*frame));
    }
    const std::size_t more = asked.frames.size() - 1;
    std::string title = page_title(asked.frames.front(), 1);
    if (more > 0) {
        title += " and " + std::to_string(more) + (more == 1 ? " more frame" : " more frames");
    }
    const PageFacts facts{title, width, height, native_zoom(width, height)};
    return finish_frames_page(*page, asked.leaflet, facts, frames, asked.directory);
}
