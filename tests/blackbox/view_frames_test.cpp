// A page of frames: twelve frames of a small automaton, a fire front moving
// through a forest, each frame's tiles and legend those of its own page, the
// tiles that frames share stored once, and frames of another size refused
// before anything is made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "blackbox/browser.h"
#include "blackbox/tool.h"

namespace {

constexpr int COLUMNS = 600;
constexpr int ROWS = 300;
constexpr int FRAMES = 12;

// Frame `frame` (from 1): burnt behind the front, three columns of fire, the
// forest ahead with its gaps.
std::string key_at(int frame, int column, int row) {
    const int front = (frame - 1) * 50;
    if (column < front) {
        return "burnt";
    }
    if (column < front + 3) {
        return "fire";
    }
    return (column * 7 + row * 13) % 5 == 0 ? "empty" : "tree";
}

// f01 to f12.
std::string frame_name(int frame) {
    std::string name = std::to_string(100 + frame);
    name[0] = 'f';
    return name;
}

// Where the page keeps a frame's own files.
std::string frame_directory(int frame) {
    std::string directory = "page/frames/";
    return directory.append(std::to_string(frame));
}

std::vector<std::filesystem::path> files_under(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (entry.is_regular_file()) {
            files.push_back(std::filesystem::relative(entry.path(), directory));
        }
    }
    std::ranges::sort(files);
    return files;
}

// The lines of a legend's script, each color with its count, places aside.
std::string counts_in(const std::string& script) {
    const std::regex line(R"re("color": "(#[0-9a-f]{6})"[^\n]*?"cells": ([0-9]+))re");
    std::string counts;
    for (std::sregex_iterator at(script.begin(), script.end(), line), end; at != end; ++at) {
        counts += (*at)[1].str() + " " + (*at)[2].str() + ";";
    }
    return counts;
}

std::string frame_grid(int frame) {
    return grid_of(COLUMNS, ROWS,
                   [frame](int column, int row) { return key_at(frame, column, row); });
}

// Draws the frames' grids in one palette, kept in rules.txt.
constexpr const char* DRAW_FRAMES =
    "R=$(tessera-rules f*.csv) && for f in f*.csv; do "
    "tessera $f -o ${f%.csv}.png -c \"$R\" >/dev/null || exit; done && "
    "printf %s \"$R\" > rules.txt";

// The frames of an animated PNG as a viewer shows them, each composed over
// the one before; empty where the file is none this reader knows (8-bit RGB
// or palette, rows unfiltered, as tessera-view writes them).
std::vector<std::vector<std::vector<std::uint32_t>>> animated_frames(const std::string& png) {
    const auto number = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at]) << 24 |
                                          static_cast<unsigned char>(png[at + 1]) << 16 |
                                          static_cast<unsigned char>(png[at + 2]) << 8 |
                                          static_cast<unsigned char>(png[at + 3]));
    };
    struct Part {
        std::uint32_t width, height, x, y;
        bool over;
        std::string data;
    };
    std::vector<Part> parts;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool palette_kind = false;
    std::string palette;
    std::string clear;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = number(at);
        const std::string type = png.substr(at + 4, 4);
        const std::size_t data = at + 8;
        if (type == "IHDR") {
            width = number(data);
            height = number(data + 4);
            palette_kind = png[data + 9] == 3;
        } else if (type == "PLTE") {
            palette = png.substr(data, length);
        } else if (type == "tRNS") {
            clear = png.substr(data, length);
        } else if (type == "fcTL") {
            parts.push_back({number(data + 4),
                             number(data + 8),
                             number(data + 12),
                             number(data + 16),
                             png[data + 25] == 1,
                             {}});
        } else if (type == "IDAT" && !parts.empty()) {
            parts.back().data += png.substr(data, length);
        } else if (type == "fdAT" && !parts.empty()) {
            parts.back().data += png.substr(data + 4, length - 4);
        }
        at = data + length + 4;
    }
    std::vector<std::vector<std::vector<std::uint32_t>>> frames;
    std::vector<std::vector<std::uint32_t>> canvas(height, std::vector<std::uint32_t>(width, 0));
    const std::size_t pixel_bytes = palette_kind ? 1 : 3;
    for (const Part& part : parts) {
        std::string rows((std::size_t{part.width} * pixel_bytes + 1) * part.height, '\0');
        uLongf size = rows.size();
        if (uncompress(reinterpret_cast<Bytef*>(rows.data()), &size,
                       reinterpret_cast<const Bytef*>(part.data.data()),
                       static_cast<uLong>(part.data.size())) != Z_OK ||
            size != rows.size()) {
            return {};
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(rows.data());
        for (std::uint32_t y = 0; y < part.height; ++y, ++bytes) {
            if (*bytes != 0) {
                return {};
            }
            for (std::uint32_t x = 0; x < part.width; ++x) {
                std::uint32_t color = 0;
                if (palette_kind) {
                    const unsigned index = bytes[1 + x];
                    if (part.over && index < clear.size() && clear[index] == '\0') {
                        continue;
                    }
                    const auto* entry = reinterpret_cast<const unsigned char*>(palette.data()) +
                                        3 * std::size_t{index};
                    color = static_cast<std::uint32_t>(entry[0] << 16 | entry[1] << 8 | entry[2]);
                } else {
                    const unsigned char* pixel = bytes + 1 + 3 * std::size_t{x};
                    color = static_cast<std::uint32_t>(pixel[0] << 16 | pixel[1] << 8 | pixel[2]);
                }
                canvas[part.y + y][part.x + x] = color;
            }
            bytes += std::size_t{part.width} * pixel_bytes;
        }
        frames.push_back(canvas);
    }
    return frames;
}

class ViewFramesTest : public Blackbox {
  protected:
    void SetUp() override {
        Blackbox::SetUp();
        for (int frame = 1; frame <= FRAMES; ++frame) {
            write_file(frame_name(frame) + ".csv", frame_grid(frame));
        }
        const ToolRun made = shell(DRAW_FRAMES);
        ASSERT_EQ(made.status, 0) << made.err;
    }

    [[nodiscard]] ToolRun view(const std::string& words) const {
        return shell("tessera-view -c \"$(cat rules.txt)\" " + words);
    }
};

TEST_F(ViewFramesTest, EachFramesTilesAndCountsAreThoseOfItsOwnPage) {
    const ToolRun made = view("--frames f*.png page");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "page/index.html\n");
    EXPECT_EQ(made.err, "");
    for (int frame = 1; frame <= FRAMES; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(view(frame_name(frame) + ".png own").status, 0);
        const std::filesystem::path framed = path(frame_directory(frame));
        const std::vector<std::filesystem::path> tiles = files_under(path("own/tiles"));
        ASSERT_EQ(files_under(framed / "tiles"), tiles);
        for (const std::filesystem::path& tile : tiles) {
            EXPECT_EQ(read_file(frame_directory(frame) + "/tiles/" + tile.string()),
                      read_file((std::filesystem::path("own/tiles") / tile).string()))
                << tile;
        }
        const std::string counts = counts_in(read_file("own/picture.js"));
        EXPECT_NE(counts, "");
        EXPECT_EQ(counts_in(read_file(frame_directory(frame) + "/legend.js")), counts);
        std::filesystem::remove_all(path("own"));
    }
    const std::string script = read_file("page/picture.js");
    EXPECT_NE(script.find(R"("title": "f01.png and 11 more frames")"), std::string::npos);
    EXPECT_NE(script.find(R"({"name": "f12.png", "path": "frames/12"})"), std::string::npos);
}

// Files of the same bytes are one file: each tile that frames share is
// stored once, and no two stored files are alike.
TEST_F(ViewFramesTest, ATileThatFramesShareIsStoredOnce) {
    ASSERT_EQ(view("--frames f*.png page").status, 0);
    std::map<std::string, std::set<ino_t>> stored;  // by bytes
    std::size_t files = 0;
    for (const std::filesystem::path& file : files_under(path("page/frames"))) {
        struct stat status = {};
        ASSERT_EQ(stat(path("page/frames" / file).c_str(), &status), 0);
        stored[read_file((std::filesystem::path("page/frames") / file).string())].insert(
            status.st_ino);
        ++files;
    }
    std::size_t inodes = 0;
    for (const auto& [bytes, alike] : stored) {
        EXPECT_EQ(alike.size(), 1U) << "bytes stored more than once";
        inodes += alike.size();
    }
    // The forest ahead of the front and the ashes behind it are the same
    // from frame to frame: most of the files are shared.
    EXPECT_LT(inodes * 2, files) << inodes << " of " << files;
}

TEST_F(ViewFramesTest, AFrameOfAnotherSizeIsRefusedBeforeAnythingIsMade) {
    write_file("small.csv", grid_of(10, 10, [](int, int) { return "tree"; }));
    ASSERT_EQ(shell("tessera small.csv -o small.png -c \"$(cat rules.txt)\" >/dev/null").status, 0);
    const ToolRun refused = view("--frames f01.png f02.png small.png f03.png page");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "tessera-view: The frames are of one size: 'small.png' is 10 x 10, 'f01.png' "
              "600 x 300.\n");
    EXPECT_FALSE(std::filesystem::exists(path("page")));
    // An old page at the name keeps every byte.
    ASSERT_EQ(view("f01.png page").status, 0);
    const std::string before = read_file("page/picture.js");
    EXPECT_EQ(view("--frames f01.png small.png page").status, 1);
    EXPECT_EQ(read_file("page/picture.js"), before);
    // Made again, a page of frames replaces the old page.
    ASSERT_EQ(view("--frames f01.png f02.png page").status, 0);
    EXPECT_TRUE(std::filesystem::exists(path("page/frames/2/legend.js")));
    EXPECT_FALSE(std::filesystem::exists(path("page/tiles")));

    const ToolRun both = view("--frames --part 1/256 f01.png part");
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.err,
              "tessera-view: --frames makes a page, --part a part: not both\n"
              "Try 'tessera-view --help' for more information.\n");
}

// The animation shows every frame as its PNG holds it, every pixel, and
// takes less room than the frames where they share most of their pixels.
TEST_F(ViewFramesTest, AnAnimationHoldsEveryFrameExactly) {
    const ToolRun made = shell("tessera-view --animation fire.png --rate 5 f*.png");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "fire.png\n");
    EXPECT_EQ(made.err, "");
    const auto frames = animated_frames(read_file("fire.png"));
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));
    std::uintmax_t drawn = 0;
    for (int frame = 1; frame <= FRAMES; ++frame) {
        const std::optional<DecodedPicture> own = load_picture(frame_name(frame) + ".png");
        ASSERT_TRUE(own.has_value());
        EXPECT_TRUE(frames[static_cast<std::size_t>(frame - 1)] == own->rows) << frame;
        drawn += std::filesystem::file_size(path(frame_name(frame) + ".png"));
    }
    EXPECT_LT(std::filesystem::file_size(path("fire.png")) * 2, drawn);
    // A picture of more than 256 colors goes as RGB, exact too.
    std::string many = "P6\n40 30\n255\n";
    for (int at = 0; at < 40 * 30; ++at) {
        many += {static_cast<char>(at), static_cast<char>(at / 7), static_cast<char>(at % 13)};
    }
    write_file("many.ppm", many);
    ASSERT_EQ(shell("vips copy many.ppm many.png").status, 0);
    ASSERT_EQ(shell("tessera-view --animation many-anim.png many.png many.png").status, 0);
    const auto rgb = animated_frames(read_file("many-anim.png"));
    ASSERT_EQ(rgb.size(), 2U);
    EXPECT_TRUE(rgb[1] == load_picture("many.png").value_or(DecodedPicture{}).rows);
}

TEST_F(ViewFramesTest, AnAnimationIsRefusedWhereItCouldHarmAFrameOrAFileThere) {
    write_file("small.csv", grid_of(10, 10, [](int, int) { return "tree"; }));
    ASSERT_EQ(shell("tessera small.csv -o small.png -c \"$(cat rules.txt)\" >/dev/null").status, 0);
    write_file("old.png", "an old file");
    ASSERT_EQ(shell("mkfifo fifo.png").status, 0);
    const struct {
        std::string words;
        std::string err;
    } refused[] = {
        {"--animation old.png f01.png small.png",
         "tessera-view: The frames are of one size: 'small.png' is 10 x 10, 'f01.png' 600 x "
         "300.\n"},
        {"--animation f02.png f01.png f02.png",
         "tessera-view: Cannot save to 'f02.png': it is the input file.\n"},
        {"--animation old.png f01.png none.png",
         "tessera-view: Cannot read 'none.png': No such file or directory.\n"},
        // A FIFO, which no one writes to, would hold the run for ever.
        {"--animation old.png f01.png fifo.png",
         "tessera-view: Cannot read 'fifo.png': not a regular file.\n"},
    };
    const std::string frame = read_file("f02.png");
    for (const auto& [words, err] : refused) {
        const ToolRun run = shell("tessera-view " + words);
        EXPECT_EQ(run.status, 1) << words;
        EXPECT_EQ(run.err, err) << words;
        EXPECT_EQ(read_file("old.png"), "an old file") << words;
        EXPECT_EQ(read_file("f02.png"), frame) << words;
    }
    for (const char* words :
         {"--animation a.png --rate 0 f01.png", "--animation a.png --rate 101 f01.png",
          "--animation a.png", "--animation a.png --frames f01.png page"}) {
        const ToolRun run = shell(std::string("tessera-view ") + words);
        EXPECT_EQ(run.status, 1) << words;
        EXPECT_NE(run.err.find("Try 'tessera-view --help'"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(path("a.png")));
}

// The guide's block, on frames as numpy writes them: one palette, one page
// of the frames in their order, and an animation that holds each.
TEST_F(ViewFramesTest, TheGuidesFramesMakeOnePageAndOneAnimation) {
    const ToolRun saved = shell(
        "mkdir frames && /usr/bin/python3 -c 'import numpy as np\n"
        "for t in range(6):\n"
        "    f = np.ones((20, 30), dtype=int); f[:, :5 * t] = 0; f[:, 5 * t:5 * t + 1] = 2\n"
        "    np.savetxt(\"frames/f%03d.csv\" % t, f, fmt=\"%d\", delimiter=\",\")'");
    ASSERT_EQ(saved.status, 0) << saved.err;
    const ToolRun run = shell("set -o pipefail\n" + readme_block("<!-- frames page:"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string script = read_file("fire-page/picture.js");
    EXPECT_NE(script.find(R"({"name": "f005.png", "path": "frames/6"})"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(path("fire-page/frames/6/legend.js")));
    const auto frames = animated_frames(read_file("fire.png"));
    ASSERT_EQ(frames.size(), 6U);
    for (int t = 0; t < 6; ++t) {
        const std::optional<DecodedPicture> own =
            load_picture("frames/f00" + std::to_string(t) + ".png");
        ASSERT_TRUE(own.has_value());
        EXPECT_TRUE(frames[static_cast<std::size_t>(t)] == own->rows) << t;
        // The fire's column, one a frame, in the one color the palette gives it.
        EXPECT_EQ(own->rows[3][static_cast<std::size_t>(5 * t)],
                  own->rows[0][static_cast<std::size_t>(5 * t)]);
    }
    EXPECT_NE(frames[0][0][0], frames[5][0][0]);
}

// The page of frames in a browser, in a window and on a phone.
class ViewFramesBrowserTest : public ScreenTest {
  protected:
    void SetUp() override {
        BrowserTest::SetUp();
        if (!has_browser()) {
            return;
        }
        for (int frame = 1; frame <= FRAMES; ++frame) {
            write_file(frame_name(frame) + ".csv", frame_grid(frame));
        }
        const ToolRun made = shell(std::string(DRAW_FRAMES) +
                                   " && tessera-view --frames -c \"$R\" f*.png page >/dev/null");
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string rules = read_file("rules.txt");
        for (const std::string key : {"tree", "burnt", "fire", "empty"}) {
            const std::size_t at = rules.find(std::string(";").append(key).append("="));
            ASSERT_NE(at, std::string::npos) << key;
            colors_[key] = static_cast<std::uint32_t>(
                std::stoul(rules.substr(at + key.size() + 2, 6), nullptr, 16));
        }
    }

    [[nodiscard]] std::string page(const std::string& address) const {
        return "file://" + path("page").string() + "/index.html" + address;
    }

    // Waits for frame `frame` (from 1) drawn, and checks what the screen
    // shows of row 150 where the frames differ, against the frame's cells,
    // unless `looked_at` is false (zoomed out, a pixel is the cells' vote).
    void expect_frame_shown(int frame, bool looked_at = true) {
        ASSERT_TRUE(browser_->wait_for(std::string("tesseraView.frame() === ")
                                           .append(std::to_string(frame - 1))
                                           .append(" && ")
                                           .append(PAGE_DRAWN)));
        EXPECT_EQ(browser_->text_of("document.querySelector('.tessera-frame-name').textContent"),
                  std::string("frame ")
                      .append(std::to_string(frame))
                      .append(" of 12: ")
                      .append(frame_name(frame))
                      .append(".png"));
        if (!looked_at) {
            return;
        }
        const std::vector<std::vector<std::uint32_t>> shot = shot_of_the_map();
        ASSERT_FALSE(shot.empty());
        // The centre of each cell of row 150 in view, in device pixels.
        const std::string at = browser_
                                   ->text_of(
                                       "(() => { const r = window.devicePixelRatio; const m = "
                                       "tesseraView.map; const o = m.latLngToContainerPoint([0, "
                                       "0]); const c = 2 ** (m.getZoom() - 2); return [o.x * r, "
                                       "o.y * r, c * r].join(' '); })()")
                                   .value_or("0 0 1");
        std::istringstream numbers(at);
        double left = 0;
        double top = 0;
        double cell = 1;
        numbers >> left >> top >> cell;
        int checked = 0;
        const auto y = static_cast<std::size_t>(top + 150.5 * cell);
        for (int column = 0; column < COLUMNS; column += 7) {
            const double x = left + (column + 0.5) * cell;
            if (x < 0 || x >= static_cast<double>(shot[y].size())) {
                continue;
            }
            EXPECT_EQ(shot[y][static_cast<std::size_t>(x)], colors_.at(key_at(frame, column, 150)))
                << "frame " << frame << ", column " << column;
            ++checked;
        }
        EXPECT_GT(checked, 20);
    }

    // The legend's counts, line by line, and those the frame's cells give.
    [[nodiscard]] std::string legend_counts() const {
        return browser_
            ->text_of(
                "Array.from(document.querySelectorAll('.tessera-legend > ul > li'))"
                ".map(li => li.querySelector('bdi').textContent + ' ' + "
                "li.querySelector('.tessera-count').textContent).sort().join('|')")
            .value_or("");
    }
    [[nodiscard]] static std::string counts_of(int frame) {
        std::map<std::string, int> cells;
        for (int row = 0; row < ROWS; ++row) {
            for (int column = 0; column < COLUMNS; ++column) {
                ++cells[key_at(frame, column, row)];
            }
        }
        std::vector<std::string> lines;
        lines.reserve(cells.size());
        for (const auto& [key, count] : cells) {
            lines.push_back(std::string(key)
                                .append(" ")
                                .append(grouped(static_cast<std::uint64_t>(count)))
                                .append(" cells"));
        }
        std::ranges::sort(lines);
        std::string text;
        for (const std::string& line : lines) {
            text.append(text.empty() ? "" : "|").append(line);
        }
        return text;
    }

    std::map<std::string, std::uint32_t> colors_;
};

// Stepping by its buttons (on a phone) or keys, by the slider and by play,
// each frame is shown in turn at the same view.
TEST_P(ViewFramesBrowserTest, EachFrameIsShownInTurnAtTheSameView) {
    if (!has_browser()) {
        return;
    }
    ASSERT_TRUE(browser_->open(page("#1/2/300/150"), PAGE_DRAWN));
    expect_frame_shown(1);
    const auto step = [&](bool forth) {
        if (touch()) {
            return browser_->press(forth ? ".tessera-frames button[title^='The next']"
                                         : ".tessera-frames button[title^='The frame before']");
        }
        return browser_->key(forth ? '.' : ',');
    };
    for (const int frame : {2, 3}) {
        ASSERT_TRUE(step(true));
        expect_frame_shown(frame);
        EXPECT_EQ(browser_->text_of("location.hash"),
                  std::string("#").append(std::to_string(frame)).append("/2/300/150"));
    }
    ASSERT_TRUE(step(false));
    expect_frame_shown(2);
    ASSERT_TRUE(
        browser_->text_of("(() => { const s = document.querySelector("
                          "'.tessera-frame-slider'); s.value = '7'; s.dispatchEvent("
                          "new Event('input')); return ''; })()"));
    expect_frame_shown(7);
    EXPECT_EQ(browser_->text_of("location.hash"), "#7/2/300/150");
    // Played at 25 frames a second, from 7 on through 12 and round again,
    // each frame drawn before the next: none is left out.
    ASSERT_TRUE(browser_->text_of(
        "(() => { document.querySelector('.tessera-rate').value = '25'; window.seen = [7]; "
        "window.watching = setInterval(() => { const f = tesseraView.frame() + 1; "
        "if (f !== window.seen[window.seen.length - 1]) { window.seen.push(f); } }, 2); "
        "return ''; })()"));
    ASSERT_TRUE(browser_->press(".tessera-frames button[title^='Play']"));
    ASSERT_TRUE(browser_->wait_for("window.seen.length >= 9"));
    ASSERT_TRUE(browser_->press(".tessera-frames button[title^='Pause']"));
    EXPECT_EQ(browser_->text_of("(clearInterval(window.watching), window.seen.slice(0, 9).join())"),
              "7,8,9,10,11,12,1,2,3");
    EXPECT_EQ(browser_->text_of("location.hash.split('/').slice(1).join('/')"), "2/300/150");
}

// A link names a frame and a cell: the page opens that frame at that cell,
// its legend that frame's counts, and the next frame's are its own.
TEST_P(ViewFramesBrowserTest, AnAddressWithAFrameLoadsThatFrameAndItsLegend) {
    if (!has_browser()) {
        return;
    }
    ASSERT_TRUE(browser_->open(page("#5/3/450/100"), PAGE_DRAWN));
    expect_frame_shown(5);
    EXPECT_EQ(browser_->text_of("location.hash"), "#5/3/450/100");
    EXPECT_EQ(browser_->text_of("(() => { const c = tesseraView.map.getCenter(); return "
                                "Math.floor(c.lng) + 1 + '/' + (Math.floor(c.lat) + 1); })()"),
              "450/100");
    EXPECT_EQ(legend_counts(), counts_of(5));
    ASSERT_TRUE(browser_->press(".tessera-frames button[title^='The next']"));
    expect_frame_shown(6);
    EXPECT_EQ(legend_counts(), counts_of(6));
    EXPECT_NE(counts_of(5), counts_of(6));
    // An address of no frame shows the first, whole.
    ASSERT_TRUE(browser_->open("about:blank", "true"));
    ASSERT_TRUE(browser_->open(page("#13/3/450/100"), PAGE_DRAWN));
    expect_frame_shown(1, false);
    EXPECT_TRUE(browser_->text_of("location.hash").value_or("").starts_with("#1/"));
}

INSTANTIATE_TEST_SUITE_P(Screens, ViewFramesBrowserTest, SCREENS, screen_name);

}  // namespace
