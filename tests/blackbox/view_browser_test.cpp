// The page that tessera-view makes, opened in headless Chromium as a user
// opens it, from the file system: its screenshots against the picture, pixel
// for pixel, its legend, and the key under the pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "blackbox/browser.h"
#include "blackbox/tool.h"

namespace {

constexpr int VIEW_WIDTH = 640;
constexpr int VIEW_HEIGHT = 400;
constexpr int COLUMNS = 600;
constexpr int ROWS = 300;
constexpr int NATIVE_ZOOM = 2;  // 600 -> 300 -> 150
constexpr std::array<std::uint32_t, 2> BACKGROUND = {0xC6C6C6, 0xE2E2E2};

// road and town share a color, as several keys of one class may.
const std::string VIEW_RULES =
    "<default>=FF00FF;water=1E64C8;forest=1E7828;field=C8B432;town=B4281E;road=B4281E;"
    "ro\\ck=808080";
// A key with a backslash, which the page shows as the cell holds it.
const char* const KEYS[] = {"water", "forest", "field", "town", "road", "ro\\ck"};

// Patches of keys, with a few cells of no rule's key (the default) strewn in.
std::string key_at(int column, int row) {
    if ((column * 7 + row * 13) % 89 == 0) {
        return "odd";
    }
    return KEYS[(column / 23 + (row / 17) * 3 + column * row / 5000) % 6];
}

// A grid file of `count` rows from `first`: the width line, then the rows,
// with no line end after the last, which would start one more row.
std::string grid_rows(int first, int count) {
    std::string text(COLUMNS - 1, ',');
    for (int row = first; row < first + count; ++row) {
        text += '\n';
        for (int column = 0; column < COLUMNS; ++column) {
            if (column > 0) {
                text += ',';
            }
            text += key_at(column, row);
        }
    }
    return text;
}

struct Rect {
    double left, top, right, bottom;
};

class ViewBrowserTest : public BrowserTest {
  protected:
    ViewBrowserTest() : BrowserTest(VIEW_WIDTH, VIEW_HEIGHT) {}

    void SetUp() override {
        BrowserTest::SetUp();
        if (!has_browser()) {
            return;
        }
        // The picture, and the same grid drawn as three bands, the last one shorter.
        write_file("grid.csv", grid_rows(0, ROWS));
        write_file("band-1.csv", grid_rows(0, 110));
        write_file("band-2.csv", grid_rows(110, 110));
        write_file("band-3.csv", grid_rows(220, 80));
        const ToolRun drawn =
            shell("rules='" + VIEW_RULES +
                  "'\n"
                  "for grid in grid band-1 band-2 band-3; do\n"
                  "  tessera $grid.csv -o $grid.png -c \"$rules\" >/dev/null\n"
                  "done\n"
                  "tessera-view -c \"$rules\" grid.png page\n"
                  "tessera-view -c \"$rules\" band-1.png band-2.png band-3.png bands\n");
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        picture_ = load_picture("grid.png").value().rows;
        ASSERT_EQ(picture_.size(), ROWS);
        for (const auto& row : picture_) {
            colors_.insert(row.begin(), row.end());
        }
    }

    [[nodiscard]] std::string url(const std::string& page, int zoom, int column, int row) const {
        return "file://" + path(page).string() + "/index.html#" + std::to_string(zoom) + "/" +
               std::to_string(column) + "/" + std::to_string(row);
    }

    // Opens a view afresh and shoots it once every tile in it is drawn; with
    // `bare`, the page's panels and buttons taken away first.
    std::vector<std::vector<std::uint32_t>> shoot(const std::string& address, bool bare = false) {
        EXPECT_TRUE(browser_->open("about:blank", "document.readyState === 'complete'"));
        EXPECT_TRUE(browser_->open(address, PAGE_DRAWN)) << address;
        if (bare) {
            EXPECT_TRUE(
                browser_->text_of("document.querySelectorAll('.leaflet-control')"
                                  ".forEach(e => e.remove()), ''"));
        }
        const std::optional<std::string> png = browser_->screenshot();
        EXPECT_TRUE(png.has_value());
        write_file("shot.png", png.value_or(""));
        return load_picture("shot.png").value_or(DecodedPicture{}).rows;
    }

    // Where the page's own panels and buttons lie, a margin for their shadows added.
    std::vector<Rect> controls() {
        const std::string rects =
            browser_
                ->text_of(
                    "Array.from(document.querySelectorAll('.leaflet-control')).map("
                    "e => { const r = e.getBoundingClientRect(); "
                    "return [r.left - 8, r.top - 8, r.right + 8, r.bottom + 8].join(' '); "
                    "}).join(' ')")
                .value_or("");
        std::istringstream numbers(rects);
        std::vector<Rect> found;
        for (Rect rect{}; numbers >> rect.left >> rect.top >> rect.right >> rect.bottom;) {
            found.push_back(rect);
        }
        return found;
    }

    static bool covered(const std::vector<Rect>& rects, int x, int y) {
        return std::ranges::any_of(rects, [&](const Rect& r) {
            return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        });
    }

    static bool is_background(std::uint32_t color) {
        return std::ranges::find(BACKGROUND, color) != BACKGROUND.end();
    }

    // Pixels of `shot` that are not what a view of `scale` screen pixels a
    // cell, shifted by (shift_x, shift_y) screen pixels, should show: the
    // cell's color inside the picture, the background outside.
    long wrong_pixels(const std::vector<std::vector<std::uint32_t>>& shot,
                      const std::vector<Rect>& rects, int scale, int shift_x, int shift_y,
                      long* inside = nullptr) const {
        long wrong = 0;
        for (int y = 0; y < static_cast<int>(shot.size()); ++y) {
            for (int x = 0; x < static_cast<int>(shot[y].size()); ++x) {
                if (covered(rects, x, y)) {
                    continue;
                }
                const int column = static_cast<int>(std::floor((x + shift_x) / double(scale)));
                const int row = static_cast<int>(std::floor((y + shift_y) / double(scale)));
                const bool in_picture = column >= 0 && row >= 0 && column < COLUMNS && row < ROWS;
                const std::uint32_t color = shot[y][x];
                if (in_picture ? color != picture_[row][column] : !is_background(color)) {
                    ++wrong;
                } else if (in_picture && inside != nullptr) {
                    ++*inside;
                }
            }
        }
        return wrong;
    }

    // The view of #zoom/column/row is the picture exactly under some shift
    // near the one the address asks for; the shift found, or nothing.
    std::optional<std::pair<int, int>> check_exact(const std::string& page, int scale_zoom,
                                                   int column, int row) {
        const int scale = 1 << (scale_zoom - NATIVE_ZOOM);
        const auto shot = shoot(url(page, scale_zoom, column, row));
        if (shot.size() != VIEW_HEIGHT) {
            ADD_FAILURE() << "no screenshot";
            return std::nullopt;
        }
        const std::vector<Rect> rects = controls();
        // The cell's centre at the view's centre, give or take rounding.
        const int expected_x = static_cast<int>((column - 0.5) * scale) - VIEW_WIDTH / 2;
        const int expected_y = static_cast<int>((row - 0.5) * scale) - VIEW_HEIGHT / 2;
        long best = -1;
        for (int dy = -scale - 2; dy <= scale + 2; ++dy) {
            for (int dx = -scale - 2; dx <= scale + 2; ++dx) {
                long inside = 0;
                const long wrong =
                    wrong_pixels(shot, rects, scale, expected_x + dx, expected_y + dy, &inside);
                if (wrong == 0) {
                    EXPECT_GT(inside, VIEW_WIDTH * VIEW_HEIGHT / 4);
                    return std::pair{expected_x + dx, expected_y + dy};
                }
                best = best < 0 ? wrong : std::min(best, wrong);
            }
        }
        ADD_FAILURE() << page << " at zoom " << scale_zoom << ": at best " << best
                      << " pixels differ from the picture";
        return std::nullopt;
    }

    std::vector<std::vector<std::uint32_t>> picture_;
    std::set<std::uint32_t> colors_;
};

TEST_F(ViewBrowserTest, EveryPixelIsThePicturesAtOneToOneAndCloser) {
    for (const std::string page : {"page", "bands"}) {
        SCOPED_TRACE(page);
        // Near the bottom right corner, where the padded tiles meet the background.
        EXPECT_TRUE(check_exact(page, NATIVE_ZOOM, COLUMNS - 150, ROWS - 80));
        EXPECT_TRUE(check_exact(page, NATIVE_ZOOM, 200, 120));
        // 8 x: each cell a sharp square, across tiles' edges and the band's.
        EXPECT_TRUE(check_exact(page, NATIVE_ZOOM + 3, 256, 110));
        EXPECT_TRUE(check_exact(page, NATIVE_ZOOM + 3, COLUMNS - 20, ROWS - 10));
    }
}

TEST_F(ViewBrowserTest, ZoomedOutEveryPixelIsAColorOfThePictureOrTheBackground) {
    for (const std::string page : {"page", "bands"}) {
        for (int zoom = 0; zoom < NATIVE_ZOOM; ++zoom) {
            SCOPED_TRACE(page + " at zoom " + std::to_string(zoom));
            const auto shot = shoot(url(page, zoom, COLUMNS / 2, ROWS / 2), true);
            ASSERT_EQ(shot.size(), VIEW_HEIGHT);
            const std::vector<Rect> rects;
            long pictured = 0;
            long other = 0;
            for (int y = 0; y < VIEW_HEIGHT; ++y) {
                for (int x = 0; x < VIEW_WIDTH; ++x) {
                    if (covered(rects, x, y)) {
                        continue;
                    }
                    const std::uint32_t color = shot[y][x];
                    pictured += colors_.contains(color) ? 1 : 0;
                    other += colors_.contains(color) || is_background(color) ? 0 : 1;
                }
            }
            EXPECT_EQ(other, 0);
            // The whole picture, shrunk: as many pixels as its level has.
            const long level =
                static_cast<long>(COLUMNS >> (NATIVE_ZOOM - zoom)) * (ROWS >> (NATIVE_ZOOM - zoom));
            EXPECT_EQ(pictured, level);
        }
    }
}

TEST_F(ViewBrowserTest, TheLegendAndTheKeyUnderThePointer) {
    for (const std::string page : {"page", "bands"}) {
        SCOPED_TRACE(page);
        const std::optional<std::pair<int, int>> shift =
            check_exact(page, NATIVE_ZOOM + 3, 300, 200);
        ASSERT_TRUE(shift);
        // The keys as the rules name them, one color one line.
        EXPECT_EQ(browser_->text_of("Array.from(document.querySelectorAll('.tessera-legend "
                                    "li')).map(li => li.childNodes[1].textContent).join('|')"),
                  "<default>|water|forest|field|town, road|ro\\ck");
        EXPECT_EQ(browser_->text_of("window.location.hash"), "#5/300/200");
        // Cells of each kind: one key, two keys of one color, the default.
        std::set<std::string> seen;
        for (int y = 20; y < VIEW_HEIGHT - 60; y += 37) {
            for (int x = 60; x < VIEW_WIDTH - 200; x += 41) {
                const int column = (x + shift->first) / 8;
                const int row = (y + shift->second) / 8;
                const std::string key = key_at(column, row);
                std::string expected = "key " + key;
                if (key == "odd") {
                    expected = "key <default>";
                } else if (key == "road" || key == "town") {
                    expected = "keys town, road";
                }
                ASSERT_TRUE(browser_->point_at(x, y));
                const std::string place =
                    "row " + std::to_string(row + 1) + ", column " + std::to_string(column + 1);
                ASSERT_TRUE(browser_->wait_for(
                    "document.querySelector('.tessera-readout').firstChild.textContent === '" +
                    place +
                    "' && document.querySelector('.tessera-keys').textContent !== '\\u2026'"))
                    << place;
                EXPECT_EQ(browser_->text_of("document.querySelector('.tessera-keys').textContent"),
                          expected)
                    << place << " at " << x << "," << y;
                seen.insert(expected);
            }
        }
        EXPECT_TRUE(seen.contains("key <default>") && seen.contains("keys town, road") &&
                    seen.contains("key water"))
            << "the points chosen meet too few kinds of cell";
        // The page as it looks with the pointer on it: README's picture of it.
        if (page == "page") {
            std::ofstream(TESSERA_VIEW_SCREENSHOT) << browser_->screenshot().value_or("");
        }
    }
}

// The address holds the view from the first load on, and an address that is
// no view of a cell (out of the picture, past any number, no number) shows
// the whole picture, as no address does.
TEST_F(ViewBrowserTest, TheAddressHoldsTheViewAndOneThatIsNoViewShowsTheWhole) {
    const std::string index = "file://" + path("page").string() + "/index.html";
    ASSERT_TRUE(browser_->open(index, PAGE_DRAWN));
    const std::optional<std::string> whole = browser_->text_of("window.location.hash");
    ASSERT_TRUE(whole.has_value());
    EXPECT_TRUE(whole->starts_with("#")) << *whole;
    for (const char* address : {"#6/1e308/1", "#3/0/5", "#3/5/999999", "#a/b/c", "#2/3"}) {
        SCOPED_TRACE(address);
        ASSERT_TRUE(browser_->open("about:blank", "document.readyState === 'complete'"));
        ASSERT_TRUE(browser_->open(index + address, PAGE_DRAWN));
        EXPECT_EQ(browser_->text_of("window.location.hash"), whole);
    }
}

// A key of 130 KB wraps inside the legend, which stays clear of the zoom buttons.
TEST_F(ViewBrowserTest, ALongKeyWrapsInsideTheLegend) {
    const std::string key(130000, 'k');
    write_file("long.csv", "a,b\n" + key + ",x");
    write_file("rules.txt", "<default>=0;" + key + "=FF0000");
    ASSERT_EQ(shell("tessera long.csv -o long.png -c \"$(cat rules.txt)\" >/dev/null && "
                    "tessera-view -c \"$(cat rules.txt)\" long.png long >/dev/null")
                  .status,
              0);
    ASSERT_TRUE(browser_->open("file://" + path("long").string() + "/index.html", PAGE_DRAWN));
    const double legend_left =
        std::stod(browser_
                      ->text_of("String(document.querySelector('.tessera-legend')"
                                ".getBoundingClientRect().left)")
                      .value_or("0"));
    const double zoom_right =
        std::stod(browser_
                      ->text_of("String(document.querySelector('.leaflet-control-zoom')"
                                ".getBoundingClientRect().right)")
                      .value_or("0"));
    EXPECT_GT(legend_left, zoom_right);
    EXPECT_GE(legend_left, VIEW_WIDTH * 0.55);
}

// A key that turns the direction of text (an unended U+202E) turns only
// itself: its share still reads after it, as the next line's does. A key of
// a letter and 150 emoji, 301 UTF-16 units, is cut at a whole emoji, never
// inside one.
TEST_F(ViewBrowserTest, AKeyTurnsOnlyItselfAndALongOneIsCutAtAWholeCharacter) {
    std::string emoji = "k";
    for (int i = 0; i < 150; ++i) {
        emoji += "\xF0\x9F\x98\x80";  // U+1F600
    }
    const std::string turning = "abc\xE2\x80\xAE";  // abc, then U+202E
    write_file("keys.csv", ",,\n" + turning + ",x," + emoji);
    write_file("rules.txt", "<default>=0;" + turning + "=FF0000;x=00FF00;" + emoji + "=0000FF");
    ASSERT_EQ(shell("tessera keys.csv -o keys.png -c \"$(cat rules.txt)\" >/dev/null && "
                    "tessera-view -c \"$(cat rules.txt)\" keys.png keys >/dev/null")
                  .status,
              0);
    ASSERT_TRUE(browser_->open("file://" + path("keys").string() + "/index.html", PAGE_DRAWN));
    // Each line's share comes after where its key ends: right of it, or below.
    EXPECT_EQ(browser_->text_of(
                  "Array.from(document.querySelectorAll('.tessera-legend > ul > li')).map(li => {"
                  "  const lines = li.querySelector('bdi').getClientRects();"
                  "  const key = lines[lines.length - 1];"
                  "  const share = li.querySelector('.tessera-share').getBoundingClientRect();"
                  "  return share.left >= key.right || share.top >= key.bottom ? 'in order' : "
                  "'turned';"
                  "}).join('|')"),
              "in order|in order|in order");
    const std::string cut = browser_
                                ->text_of(
                                    "document.querySelectorAll('.tessera-legend "
                                    "li')[2].querySelector('bdi').textContent")
                                .value_or("");
    std::string whole = "k";
    for (int i = 0; i < 99; ++i) {
        whole += "\xF0\x9F\x98\x80";
    }
    EXPECT_EQ(cut, whole + "\xE2\x80\xA6 (601 bytes)");
}

}  // namespace
