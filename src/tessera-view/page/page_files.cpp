#include "tessera-view/page/page_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/descriptor.h"
#include "base/shown_text.h"
#include "base/whole_io.h"
#include "tessera-view/page/page_assets.h"
#include "tessera-view/pyramid/tile_pyramid.h"

namespace {

constexpr const char* DEBIAN_LEAFLET = "/usr/share/javascript/leaflet";
constexpr const char* LEAFLET_FILES[] = {"leaflet.js", "leaflet.css"};

// A JSON string that is also safe inside a script: no "</script>", and no
// line separators, which older JavaScript takes for line ends.
std::string json_string(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string json = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            json += {'\\', static_cast<char>(c)};
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            json += {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
        } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            json += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            json += static_cast<char>(c);
        }
    }
    return json + "\"";
}

std::string css_color(std::uint32_t rgb) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string color = "#";
    for (int shift = 20; shift >= 0; shift -= 4) {
        color += HEX[(rgb >> shift) & 15];
    }
    return color;
}

// `items` as a JSON array on one line, each as `json_of` writes it.
template <class Item, class Json>
std::string json_array(const std::vector<Item>& items, const Json& json_of) {
    std::string json = "[";
    for (const Item& item : items) {
        json.append(json.size() == 1 ? "" : ", ").append(json_of(item));
    }
    return json + "]";
}

// The lines of the legend, one object a line, indented as the script is.
std::string json_lines(const std::vector<LegendLine>& lines, std::uint64_t cells) {
    std::string json = "[";
    for (const LegendLine& line : lines) {
        json.append(json.size() == 1 ? "\n" : ",\n")
            .append(R"(    {"color": ")")
            .append(css_color(line.rgb))
            .append(R"(", "keys": )")
            .append(json_array(line.keys, json_string));
        if (line.cells > 0) {
            json.append(R"(, "share": ")")
                .append(share_text(line.cells, cells))
                .append(R"(", "cells": )")
                .append(std::to_string(line.cells))
                .append(R"(, "showsAt": )")
                .append(json_array(line.shows_at, [](int zoom) { return std::to_string(zoom); }))
                .append(R"(, "places": {"step": )")
                .append(std::to_string(line.places.step))
                .append(R"(, "runs": ")")
                .append(line.places.runs)
                .append("\"}");
        }
        json += "}";
    }
    return json + (lines.empty() ? "]" : "\n  ]");
}

// The picture's size and its rules, as the script of a page begins.
std::string picture_head(const PageFacts& facts, const std::vector<LegendEntry>& rules) {
    std::string script =
        "window.tesseraPicture = {\n  \"title\": " + json_string(shown_text(facts.title)) +
        ",\n  \"width\": " + std::to_string(facts.width) +
        ",\n  \"height\": " + std::to_string(facts.height) +
        ",\n  \"tileSize\": " + std::to_string(TILE_SIZE) +
        ",\n  \"nativeZoom\": " + std::to_string(facts.zoom) + ",\n  \"rules\": [";
    for (std::size_t i = 0; i < rules.size(); ++i) {
        script.append(i == 0 ? "\n" : ",\n")
            .append(R"(    {"key": )")
            .append(json_string(rules[i].key))
            .append(R"(, "color": ")")
            .append(css_color(rules[i].rgb))
            .append(R"("})");
    }
    return script + (rules.empty() ? "]" : "\n  ]");
}

// What the legend tells of a picture, each field after a comma.
std::string legend_fields(const Legend& legend) {
    std::string fields;
    if (!legend.rules.empty()) {
        fields.append(",\n  \"held\": ")
            .append(json_lines(legend.held, legend.cells))
            .append(",\n  \"unheld\": ")
            .append(json_lines(legend.unheld, legend.cells));
        if (legend.more_cells > 0) {
            fields.append(",\n  \"more\": {\"colors\": ")
                .append(std::to_string(legend.more_colors))
                .append(R"(, "allCounted": )")
                .append(legend.all_colors_counted ? "true" : "false")
                .append(R"(, "share": ")")
                .append(share_text(legend.more_cells, legend.cells))
                .append(R"(", "cells": )")
                .append(std::to_string(legend.more_cells))
                .append("}");
        }
    }
    return fields;
}

std::string picture_script(const PageFacts& facts, const Legend& legend) {
    return picture_head(facts, legend.rules) + legend_fields(legend) + "\n};\n";
}

Outcome<> write_file(int directory, const std::string& name, std::string_view text) {
    if (!write_new_file(directory, name.c_str(), text)) {
        return Refusal{"cannot write the page's " + name + ": " + std::strerror(errno)};
    }
    return {};
}

// A regular file only: opened without waiting (a FIFO in its place would hold
// the open, and the run, past any signal), then read as any file.
Outcome<std::string> read_file(const std::string& path) {
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const int fd = file.get();
    struct stat status = {};
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        return Refusal{"cannot read Leaflet's " + shown_text(path) + ": not a regular file"};
    }
    std::string text;
    if (fd < 0 || fcntl(fd, F_SETFL, 0) != 0 || !read_all(fd, text)) {
        return Refusal{"cannot read Leaflet's " + shown_text(path) + ": " + std::strerror(errno)};
    }
    return text;
}

Outcome<> copy_file(const std::string& from, int directory, const std::string& name) {
    Outcome<std::string> text = read_file(from);
    if (!text) {
        return text.error();
    }
    return write_file(directory, name, *text);
}

// Leaflet's own files, and the images its stylesheet names.
Outcome<> copy_leaflet(int page, const std::string& leaflet) {
    if (mkdirat(page, "leaflet", 0777) != 0 || mkdirat(page, "leaflet/images", 0777) != 0) {
        return Refusal{"cannot write the page's leaflet: " + std::string(std::strerror(errno))};
    }
    for (const char* name : LEAFLET_FILES) {
        if (Outcome<> copied =
                copy_file(leaflet + "/" + name, page, std::string("leaflet/") + name);
            !copied) {
            return copied;
        }
    }
    DIR* images = opendir((leaflet + "/images").c_str());
    if (images == nullptr) {
        return {};  // only the layer and marker icons, which the page does not use
    }
    Outcome<> copied;
    while (const dirent* entry = readdir(images)) {
        const std::string name = entry->d_name;
        if (name.ends_with(".png") && copied) {
            std::string from = leaflet;
            from.append("/images/").append(name);
            copied = copy_file(from, page, "leaflet/images/" + name);
        }
    }
    closedir(images);
    return copied;
}

// The page's own files: its HTML, script and style.
Outcome<> write_assets(int page) {
    for (const PageAsset& asset : PAGE_ASSETS) {
        if (Outcome<> written = write_file(page, std::string(asset.name), asset.text); !written) {
            return written;
        }
    }
    return {};
}

}  // namespace

std::string leaflet_directory() {
    const char* chosen = std::getenv("TESSERA_VIEW_LEAFLET");
    return chosen != nullptr && chosen[0] != '\0' ? chosen : DEBIAN_LEAFLET;
}

bool has_leaflet(const std::string& directory) {
    return std::ranges::all_of(LEAFLET_FILES, [&](const char* name) {
        return access((directory + "/" + name).c_str(), R_OK) == 0;
    });
}

std::string page_title(const std::string& first, std::size_t bands) {
    std::string title = first.substr(first.rfind('/') + 1);
    if (bands > 1) {
        title += " and " + std::to_string(bands - 1) + " more bands";
    }
    return title;
}

Outcome<> write_page_files(const PageDirectory& page, const std::string& leaflet,
                           const PageFacts& facts, const Legend& legend) {
    if (Outcome<> written = write_assets(page.fd()); !written) {
        return written;
    }
    if (Outcome<> written = write_file(page.fd(), "picture.js", picture_script(facts, legend));
        !written) {
        return written;
    }
    return copy_leaflet(page.fd(), leaflet);
}

Outcome<std::string> finish_frames_page(PageDirectory& page, const std::string& leaflet,
                                        const PageFacts& facts,
                                        const std::vector<FrameLegend>& frames,
                                        const std::string& directory) {
    if (Outcome<> written = write_assets(page.fd()); !written) {
        return written.error();
    }
    const std::vector<LegendEntry>& rules = frames.front().legend.rules;
    std::string script = picture_head(facts, rules) + ",\n  \"frames\": [";
    for (std::size_t at = 0; at < frames.size(); ++at) {
        script.append(at == 0 ? "\n" : ",\n")
            .append(R"(    {"name": )")
            .append(json_string(shown_text(frames[at].name)))
            .append(R"(, "path": ")")
            .append(frames[at].path)
            .append(R"("})");
        if (!rules.empty()) {
            const std::string legend = "tesseraFrame(" + std::to_string(at) +
                                       ", {\n  \"frame\": " + std::to_string(at) +
                                       legend_fields(frames[at].legend) + "\n});\n";
            if (Outcome<> written = write_file(page.fd(), frames[at].path + "/legend.js", legend);
                !written) {
                return written.error();
            }
        }
    }
    script += "\n  ]\n};\n";
    if (Outcome<> written = write_file(page.fd(), "picture.js", script); !written) {
        return written.error();
    }
    if (Outcome<> copied = copy_leaflet(page.fd(), leaflet); !copied) {
        return copied.error();
    }
    if (Outcome<> committed = page.commit(); !committed) {
        return committed.error();
    }
    return directory + (directory.ends_with('/') ? "" : "/") + "index.html";
}

Outcome<std::string> finish_page(PageDirectory& page, const std::string& leaflet,
                                 const PageFacts& facts, const Legend& legend,
                                 const std::string& directory) {
    if (Outcome<> written = write_page_files(page, leaflet, facts, legend); !written) {
        return written.error();
    }
    if (Outcome<> committed = page.commit(); !committed) {
        return committed.error();
    }
    return directory + (directory.ends_with('/') ? "" : "/") + "index.html";
}
