#include "tessera-view/view_run.h"

#include "tessera-view/frames/animation.h"
#include "tessera-view/frames/frame_page.h"
#include "tessera-view/page/legend.h"
#include "tessera-view/page/page_directory.h"
#include "tessera-view/page/page_files.h"
#include "tessera-view/page/picture_tiles.h"
#include "tessera-view/parts/make_part.h"
#include "tessera-view/parts/merge_parts.h"
#include "tessera-view/parts/part_format.h"
#include "tessera-view/pictures/pictures.h"
#include "tessera-view/pictures/programs.h"
#include "tessera-view/pyramid/pyramid_shape.h"

namespace {

// Named by the Debian packages that hold them, as a user installs them;
// vips only where a picture given needs it to be read.
Outcome<> check_helpers(bool vips_needed, const std::optional<std::string>& vips,
                        const std::optional<std::string>& vipsheader, const std::string& leaflet) {
    std::string missing;
    std::string packages;
    if (vips_needed && (!vips || !vipsheader)) {
        missing = "vips";
        packages = "libvips-tools";
    }
    if (!has_leaflet(leaflet)) {
        missing += missing.empty() ? "Leaflet" : " and Leaflet";
        packages += packages.empty() ? "libjs-leaflet" : " libjs-leaflet";
    }
    if (missing.empty()) {
        return {};
    }
    return Refusal{"needs " + missing + ", which " +
                   (packages.find(' ') == std::string::npos ? "is" : "are") +
                   " not installed; on Debian: sudo apt-get install " + packages};
}

// The rules given, as the legend lists them; none without -c.
Outcome<std::optional<std::vector<LegendEntry>>> rules_of(const ViewCommandLine& line) {
    if (line.rule_text == nullptr) {
        return std::optional<std::vector<LegendEntry>>();
    }
    Outcome<std::vector<LegendEntry>> read = read_legend(line.rule_text);
    if (!read) {
        return read.error();
    }
    return std::optional(std::move(*read));
}

// The page of the pictures, top to bottom.
Outcome<std::string> page_of_pictures(const ViewCommandLine& line,
                                      const std::optional<std::string>& vips,
                                      const std::optional<std::string>& vipsheader,
                                      const std::string& leaflet,
                                      const std::optional<std::vector<LegendEntry>>& rules) {
    Outcome<PageDirectory> page =
        PageDirectory::prepare(line.directory, PAGE, line.pictures, line.program_name);
    if (!page) {
        return page.error();
    }
    Outcome<Pictures> pictures = open_pictures(line.pictures, vipsheader);
    if (!pictures) {
        return pictures.error();
    }
    Outcome<Legend> legend = make_picture_tiles(*pictures, rules, page->fd(), vips);
    if (!legend) {
        return legend.error();
    }
    const PageFacts facts{page_title(pictures->bands.front().name, pictures->bands.size()),
                          pictures->width, pictures->height,
                          native_zoom(pictures->width, pictures->height)};
    return finish_page(*page, leaflet, facts, *legend, line.directory);
}

}  // namespace

Outcome<std::string> run_view(const ViewCommandLine& line) {
    if (line.mode == ViewMode::animation) {
        if (Outcome<> made = make_animation({line.pictures, line.animation, line.rate}); !made) {
            return made.error();
        }
        return std::string(line.animation);
    }
    const std::optional<std::string> vips = find_program("vips");
    const std::optional<std::string> vipsheader = find_program("vipsheader");
    const std::string leaflet = leaflet_directory();
    const bool vips_needed = line.mode != ViewMode::merge && needs_vips(line.pictures);
    if (Outcome<> found = check_helpers(vips_needed, vips, vipsheader, leaflet); !found) {
        return found.error();
    }
    if (line.mode == ViewMode::part) {
        return make_part(
            {line.pictures, line.part_band, line.part_rows, line.directory, line.program_name},
            vips, vipsheader);
    }
    Outcome<std::optional<std::vector<LegendEntry>>> rules = rules_of(line);
    if (!rules) {
        return rules.error();
    }
    if (line.mode == ViewMode::frames) {
        return page_of_frames(
            {line.pictures, line.directory, line.program_name, leaflet, std::move(*rules)}, vips,
            vipsheader);
    }
    if (line.mode == ViewMode::merge) {
        return merge_parts(line.pictures, line.directory, line.program_name, leaflet,
                           std::move(*rules));
    }
    return page_of_pictures(line, vips, vipsheader, leaflet, *rules);
}
