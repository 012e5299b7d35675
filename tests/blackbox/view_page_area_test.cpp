// The page in a page area of 1200 x 800, set through DevTools as a user's
// window would be: what its legend tells of the cells, every tile in view
// drawn, the first view as large as fits, links that keep their cell, and a
// readout that stays in its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "blackbox/browser.h"
#include "blackbox/tool.h"

namespace {

constexpr int AREA_WIDTH = 1200;
constexpr int AREA_HEIGHT = 800;
constexpr int COLUMNS = 3000;
constexpr int ROWS = 2000;
constexpr int NATIVE_ZOOM = 4;  // 3000 -> 1500 -> 750 -> 375 -> 188
constexpr std::uint32_t CHECKERBOARD[] = {0xC6C6C6, 0xE2E2E2};

// A quarter of the cells scattered, one in each 2 x 2, which every level
// above the native one outvotes; 60 % one block; a few of a rare key; the
// rest no rule's key (the default); and a rule that no cell holds.
const std::string RULES = "<default>=808080;b=2E7D32;s=E53935;never=FFEB3B;r=1E88E5";

std::string key_at(int column, int row) {
    if (column % 2 == 1 && row % 2 == 1) {
        return "s";
    }
    if (column < 2400) {
        return "b";
    }
    if (column >= 2900 && column < 2910 && row >= 1000 && row < 1010) {
        return "r";
    }
    return "odd";
}

class PageAreaTest : public BrowserTest {
  protected:
    PageAreaTest() : BrowserTest(AREA_WIDTH, AREA_HEIGHT) {}

    void SetUp() override {
        BrowserTest::SetUp();
        if (!has_browser()) {
            return;
        }
        std::string grid(COLUMNS - 1, ',');  // the line that gives the width
        grid += '\n';
        for (int row = 0; row < ROWS; ++row) {
            for (int column = 0; column < COLUMNS; ++column) {
                grid += key_at(column, row);
                grid += column + 1 < COLUMNS ? ',' : '\n';
            }
        }
        grid.pop_back();  // a final line end would start one more row
        write_file("grid.csv", grid);
        write_file("rules.txt", RULES);
        const ToolRun made = shell(
            "tessera grid.csv -o grid.png -c \"$(cat rules.txt)\" >/dev/null && "
            "tessera-view -c \"$(cat rules.txt)\" grid.png page >/dev/null");
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // Opens `address` of `page` afresh, once every tile in view is drawn.
    bool open(const std::string& page, const std::string& address) {
        return browser_->open("about:blank", "document.readyState === 'complete'") &&
               browser_->open("file://" + path(page).string() + "/index.html" + address,
                              PAGE_DRAWN);
    }

    // The view as shot, without the page's panels and buttons.
    std::vector<std::vector<std::uint32_t>> shot() {
        EXPECT_TRUE(browser_->text_of(
            "document.querySelectorAll('.leaflet-control').forEach(e => e.remove()), ''"));
        write_file("shot.png", browser_->screenshot().value_or(""));
        return load_picture("shot.png").value_or(DecodedPicture{}).rows;
    }

    std::string text(const std::string& expression) {
        return browser_->text_of(expression).value_or("(none)");
    }
};

bool is_checkerboard(std::uint32_t color) {
    return std::ranges::find(CHECKERBOARD, color) != std::end(CHECKERBOARD);
}

const char* const LEGEND_LINES =
    "Array.from(document.querySelectorAll('.tessera-legend > ul > li')).map(li => "
    "li.childNodes[1].textContent + ' ' + li.querySelector('.tessera-share').textContent + "
    "(li.querySelector('.tessera-hidden').textContent ? ' [' + "
    "li.querySelector('.tessera-hidden').textContent + ']' : '')).join('|')";

TEST_F(PageAreaTest, TheLegendTellsTheSharesAndWhatTheZoomHides) {
    // The first view, the whole picture at a zoom between levels 2 and 3:
    // level 2's tiles, where no scattered cell is left.
    ASSERT_TRUE(open("page", ""));
    EXPECT_EQ(text(LEGEND_LINES),
              "<default> 15.0 %|b 60.0 %|s 25.0 % [hidden by this zoom: shown as it is at zoom "
              "4]|r <0.1 %");
    EXPECT_EQ(text("document.querySelector('.tessera-unheld summary').textContent"),
              "1 rule no cell holds");
    EXPECT_EQ(text("document.querySelector('.tessera-unheld li').childNodes[1].textContent"),
              "never");
    // At the native zoom every key shows as it is, nothing marked.
    ASSERT_TRUE(open("page", "#4/1500/1000"));
    EXPECT_EQ(text(LEGEND_LINES), "<default> 15.0 %|b 60.0 %|s 25.0 %|r <0.1 %");
}

// Leaflet leaves out the tiles under the view's last row or column at some
// centres (at the native zoom, rows 113 and columns 169 of a tile, in this
// page area); each view here lies wholly in the picture, so that any pixel
// of the checkerboard is a tile missing.
TEST_F(PageAreaTest, EveryTileInViewIsDrawn) {
    const struct {
        int zoom, column, row;
    } views[] = {
        {4, 681, 625},   {4, 937, 881},   {4, 1193, 1137}, {4, 1705, 1393}, {4, 1500, 625},
        {4, 681, 1000},  {4, 2217, 1393}, {4, 2216, 1392}, {4, 1449, 1138}, {3, 1500, 1000},
        {3, 1337, 1081}, {3, 1700, 900},  {5, 1201, 977},  {6, 2500, 1500}, {6, 1913, 1201},
    };
    for (const auto& [zoom, column, row] : views) {
        std::string address = "#";
        address.append(std::to_string(zoom)).append("/").append(std::to_string(column));
        address.append("/").append(std::to_string(row));
        SCOPED_TRACE(address);
        ASSERT_TRUE(open("page", address));
        const auto pixels = shot();
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(AREA_HEIGHT));
        long missing = 0;
        for (const auto& line : pixels) {
            missing += std::ranges::count_if(line, is_checkerboard);
        }
        EXPECT_EQ(missing, 0);
    }
}

// The first view holds the whole picture as large as the area allows, to a
// pixel of a tile (here level 2's 750 x 500 pixels grown, tiles of 409 screen
// pixels), each screen pixel a color of the picture, none blended, neither
// at a seam of tiles nor between cells; only the picture's own edge may
// blend with the checkerboard.
TEST_F(PageAreaTest, TheFirstViewIsAsLargeAsFitsAndSharp) {
    ASSERT_TRUE(open("page", ""));
    const std::string corners =
        "[tesseraView.map.latLngToContainerPoint([0, 0]), "
        "tesseraView.map.latLngToContainerPoint([2000, 3000])]"
        ".map(p => p.x + ' ' + p.y).join(' ')";
    std::istringstream numbers(text(corners));
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    ASSERT_TRUE(numbers >> left >> top >> right >> bottom) << text(corners);
    EXPECT_GE(left, 0);
    EXPECT_GE(top, 0);
    EXPECT_LE(right, AREA_WIDTH);
    EXPECT_LE(bottom, AREA_HEIGHT);
    EXPECT_GE(right - left, AREA_WIDTH * (1 - 1.0 / 409));
    const auto pixels = shot();
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(AREA_HEIGHT));
    long other = 0;
    for (int y = 0; y < AREA_HEIGHT; ++y) {
        for (int x = 0; x < AREA_WIDTH; ++x) {
            const std::uint32_t color = pixels[y][x];
            if (x > left && x + 1 < right && y > top && y + 1 < bottom) {
                other += color == 0x808080 || color == 0x2E7D32 || color == 0x1E88E5 ? 0 : 1;
            } else if (x + 2 < left || x > right + 1 || y + 2 < top || y > bottom + 1) {
                other += is_checkerboard(color) ? 0 : 1;
            }
        }
    }
    EXPECT_EQ(other, 0);
}

// An address of a cell keeps it on load, at any zoom, at the picture's
// corners, and on a page smaller than the view.
TEST_F(PageAreaTest, ALinkToACellKeepsItsCell) {
    std::string grid(75, ',');
    grid += '\n';
    for (int row = 0; row < 20; ++row) {
        for (int column = 0; column < 76; ++column) {
            grid += std::to_string((row + column) % 3) + (column < 75 ? "," : "\n");
        }
    }
    grid.pop_back();
    write_file("small.csv", grid);
    ASSERT_EQ(shell("tessera small.csv -o small.png -c '<default>=0;1=FF0000' >/dev/null && "
                    "tessera-view -c '<default>=0;1=FF0000' small.png small >/dev/null")
                  .status,
              0);
    for (const auto& [page, address] : {std::pair{"small", "#4/38/10"},
                                        {"small", "#0/1/20"},
                                        {"small", "#6/76/1"},
                                        {"page", "#7/1/1"},
                                        {"page", "#7/3000/2000"},
                                        {"page", "#2.68/1500/1000"},
                                        {"page", "#1/2999/3"}}) {
        SCOPED_TRACE(std::string(page) + address);
        ASSERT_TRUE(open(page, address));
        EXPECT_EQ(text("window.location.hash"), address);
    }
}

// A key of 3000 bytes under the pointer: the readout cuts it, tells its
// length, and stays within its bounds, clear of the legend.
TEST_F(PageAreaTest, TheReadoutOfALongKeyStaysInItsBounds) {
    const std::string key(3000, 'k');
    write_file("long.csv", "a,b\n" + key + ",x");
    write_file("long-rules.txt", "<default>=0;" + key + "=FF0000");
    ASSERT_EQ(shell("tessera long.csv -o long.png -c \"$(cat long-rules.txt)\" >/dev/null && "
                    "tessera-view -c \"$(cat long-rules.txt)\" long.png long >/dev/null")
                  .status,
              0);
    ASSERT_TRUE(open("long", "#8/1/1"));
    ASSERT_TRUE(browser_->point_at(AREA_WIDTH / 2, AREA_HEIGHT / 2));
    ASSERT_TRUE(browser_->wait_for(
        "document.querySelector('.tessera-keys').textContent.startsWith('key kkk')"));
    EXPECT_TRUE(text("document.querySelector('.tessera-keys').textContent")
                    .ends_with("k\u2026 (3000 bytes)"));
    const std::string box =
        "(() => { const r = document.querySelector('.tessera-readout')"
        ".getBoundingClientRect(); const l = document.querySelector('.tessera-legend')"
        ".getBoundingClientRect(); return [r.width <= 0.6 * innerWidth, "
        "r.height <= 0.3 * innerHeight, r.top >= l.bottom || r.right <= l.left].join(); })()";
    EXPECT_EQ(text(box), "true,true,true");
}

}  // namespace
