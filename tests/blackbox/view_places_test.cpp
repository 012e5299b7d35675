// Where a key's cells are, in a window and on a phone: a line of the legend
// chosen lights each screen area that holds any of its cells, however few,
// and nothing else; from the native zoom in it outlines its very cells; and
// the view steps from one of its places to the next.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "blackbox/browser.h"
#include "blackbox/tool.h"

namespace {

constexpr int COLUMNS = 3000;
constexpr int ROWS = 2000;
constexpr int NATIVE = 4;  // 3000 halved 4 times fits a tile

// A box of cells: the first row and column, and those past the last.
struct Box {
    int top;
    int left;
    int bottom;
    int right;
};
constexpr Box RARE{1500, 2000, 1510, 2010};  // 100 cells, under 0.1 %
// Three lone cells, in reading order.
constexpr Box SPOTS[] = {{5, 2990, 6, 2991}, {1000, 1500, 1001, 1501}, {1990, 10, 1991, 11}};

bool inside(const Box& box, int row, int column) {
    return row >= box.top && row < box.bottom && column >= box.left && column < box.right;
}

std::string key_at(int column, int row) {
    if (inside(RARE, row, column)) {
        return "rare";
    }
    for (const Box& spot : SPOTS) {
        if (inside(spot, row, column)) {
            return "spot";
        }
    }
    return column < 1000 && row < 1000 ? "water" : "land";
}

using Pixels = std::vector<std::vector<std::uint32_t>>;

class ViewPlacesTest : public ScreenTest {
  protected:
    void SetUp() override {
        BrowserTest::SetUp();
        if (!has_browser()) {
            return;
        }
        write_file("map.csv", grid_of(COLUMNS, ROWS, key_at));
        const ToolRun made = shell(
            "R='<default>=000000;land=8D6E63;water=1E88E5;rare=E53935;spot=E53936' && "
            "tessera map.csv -o map.png -c \"$R\" >/dev/null && "
            "tessera-view -c \"$R\" map.png page >/dev/null");
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_TRUE(browser_->open("file://" + path("page").string() + "/index.html", PAGE_DRAWN));
        if (folded()) {
            ASSERT_TRUE(browser_->press(".tessera-fold"));
        }
    }

    [[nodiscard]] bool folded() const {
        return browser_->text_of(
                   "String(document.querySelector('.tessera-legend')"
                   ".classList.contains('tessera-folded'))") == "true";
    }

    // Chooses the line of `key`, found through the search.
    void choose(const std::string& key) {
        ASSERT_TRUE(browser_->text_of(
            "(() => { const search = document.querySelector('.tessera-search'); "
            "search.value = ''; search.dispatchEvent(new Event('input')); return ''; })()"));
        ASSERT_TRUE(browser_->press(".tessera-search"));
        ASSERT_TRUE(browser_->type(key));
        ASSERT_TRUE(browser_->press(".tessera-choosable:not([hidden])"));
        ASSERT_TRUE(browser_->wait_for("document.querySelector('.tessera-chosen') !== null"));
    }

    [[nodiscard]] std::string told() const {
        return browser_->text_of("document.querySelector('.tessera-where-told').textContent")
            .value_or("(none)");
    }

    Pixels shot() { return shot_of_the_map(); }

    // Where the screen shows `box`, in device pixels, `grown` more each side.
    // (Leaflet's own conversion rounds to whole CSS pixels.)
    [[nodiscard]] Box on_screen(const Box& box, int grown) const {
        const std::string text =
            browser_
                ->text_of(
                    "(() => { const r = window.devicePixelRatio; const m = tesseraView.map; "
                    "const o = m.latLngToContainerPoint([0, 0]); const c = 2 ** (m.getZoom() - " +
                    std::to_string(NATIVE) + "); return [Math.floor((o.y + " +
                    std::to_string(box.top) + " * c) * r), Math.floor((o.x + " +
                    std::to_string(box.left) + " * c) * r), Math.ceil((o.y + " +
                    std::to_string(box.bottom) + " * c) * r), Math.ceil((o.x + " +
                    std::to_string(box.right) + " * c) * r)].join(' '); })()")
                .value_or("");
        std::istringstream numbers(text);
        Box found{};
        numbers >> found.top >> found.left >> found.bottom >> found.right;
        return {found.top - grown, found.left - grown, found.bottom + grown, found.right + grown};
    }

    // The device pixels that differ between two shots.
    static std::vector<std::pair<int, int>> changed(const Pixels& before, const Pixels& after) {
        std::vector<std::pair<int, int>> found;
        EXPECT_EQ(before.size(), after.size());
        for (std::size_t y = 0; y < std::min(before.size(), after.size()); ++y) {
            for (std::size_t x = 0; x < before[y].size(); ++x) {
                if (before[y][x] != after[y][x]) {
                    found.emplace_back(static_cast<int>(y), static_cast<int>(x));
                }
            }
        }
        return found;
    }

    void wait_for_view(const std::string& hash) {
        ASSERT_TRUE(browser_->wait_for("location.hash === '" + hash + "'"))
            << browser_->text_of("location.hash").value_or("");
    }
};

// At the first view a screen pixel stands for several cells: a place of a few
// cells, or of one, lights the pixels it falls in, and no pixel elsewhere.
TEST_P(ViewPlacesTest, ALineChosenLightsTheScreenAreasOfItsCellsAndNothingElse) {
    if (!has_browser()) {
        return;
    }
    ASSERT_LT(std::stod(browser_->text_of("String(tesseraView.map.getZoom())").value_or("9")),
              NATIVE);
    const Pixels before = shot();
    struct Case {
        const char* key;
        std::vector<Box> places;
        const char* told;
    };
    for (const Case& chosen : {Case{"rare", {RARE}, "1 place"},
                               Case{"spot", {SPOTS[0], SPOTS[1], SPOTS[2]}, "3 places"}}) {
        SCOPED_TRACE(chosen.key);
        choose(chosen.key);
        EXPECT_EQ(told(), chosen.told);
        std::vector<Box> areas;
        areas.reserve(chosen.places.size());
        for (const Box& place : chosen.places) {
            areas.push_back(on_screen(place, 1));
        }
        std::vector<int> lit(areas.size(), 0);
        for (const auto& [y, x] : changed(before, shot())) {
            bool in_one = false;
            for (std::size_t at = 0; at < areas.size(); ++at) {
                if (inside(areas[at], y, x)) {
                    in_one = true;
                    ++lit[at];
                }
            }
            EXPECT_TRUE(in_one) << "a pixel lit at " << x << ", " << y;
        }
        for (const int pixels : lit) {
            EXPECT_GT(pixels, 0);
        }
        ASSERT_TRUE(browser_->press(".tessera-where button[title='Light no key']"));
        ASSERT_TRUE(browser_->wait_for("document.querySelector('.tessera-chosen') === null"));
        EXPECT_TRUE(changed(before, shot()).empty());
    }
}

// At the native zoom, a cell one screen pixel, the 100 cells are outlined
// from outside: every pixel of a ring round them changes, and no other.
TEST_P(ViewPlacesTest, AtTheNativeZoomItsCellsAreOutlined) {
    if (!has_browser()) {
        return;
    }
    ASSERT_TRUE(browser_->text_of("tesseraView.map.setView([1505, 2005], " +
                                  std::to_string(NATIVE) + ", {animate: false}), ''"));
    const Pixels before = shot();
    choose("rare");
    const Pixels after = shot();
    const int line = GetParam().device.scale > 2 ? 3 : 2;
    const Box cells = on_screen(RARE, 0);
    const Box ring = on_screen(RARE, line);
    EXPECT_EQ(cells.bottom - cells.top, 10 * static_cast<int>(GetParam().device.scale));
    int outlined = 0;
    for (const auto& [y, x] : changed(before, after)) {
        EXPECT_TRUE(inside(ring, y, x) && !inside(cells, y, x)) << x << ", " << y;
        outlined += inside(ring, y, x) && !inside(cells, y, x) ? 1 : 0;
    }
    const int side = cells.bottom - cells.top;
    EXPECT_EQ(outlined, (side + 2 * line) * (side + 2 * line) - side * side);
}

// The places one after another, in reading order, each whole in the view; and back.
TEST_P(ViewPlacesTest, TheViewStepsFromPlaceToPlace) {
    if (!has_browser()) {
        return;
    }
    choose("spot");
    EXPECT_EQ(told(), "3 places");
    const std::string next = ".tessera-where button[title='The next place']";
    for (const char* address : {"#6/2991/6", "#6/1501/1001", "#6/11/1991", "#6/2991/6"}) {
        ASSERT_TRUE(browser_->press(next));
        wait_for_view(address);
    }
    EXPECT_EQ(told(), "place 1 of 3");
    ASSERT_TRUE(browser_->press(".tessera-where button[title='The place before']"));
    wait_for_view("#6/11/1991");
    EXPECT_EQ(told(), "place 3 of 3");
}

// A click (a tap) pins the readout on the cell under it, which the address
// then names, and the readout tells what the screen pixel there shows; the
// address opens a view of that cell; a second click lets it go.
TEST_P(ViewPlacesTest, AClickPinsTheReadoutOnACellWhoseAddressTheBarHolds) {
    if (!has_browser()) {
        return;
    }
    const std::string before = browser_->text_of("location.hash").value_or("");
    // The screen point over the rare block's last cell, at row 1510, column
    // 2010, whose screen pixel may stand for cells of the land around it too.
    const std::string point =
        browser_
            ->text_of(
                "(() => { const p = tesseraView.map.latLngToContainerPoint([1505.5, "
                "2005.5]); return Math.floor(p.x) + ' ' + Math.floor(p.y); })()")
            .value_or("0 0");
    const int x = std::stoi(point);
    const int y = std::stoi(point.substr(point.find(' ') + 1));
    const std::string cell =
        browser_
            ->text_of("(() => { const l = tesseraView.map.containerPointToLatLng([" +
                      std::to_string(x) + ", " + std::to_string(y) +
                      "]); return (Math.floor(l.lng) + 1) + '/' + (Math.floor(l.lat) + 1); })()")
            .value_or("");
    const std::string zoom =
        browser_->text_of("String(Math.round(tesseraView.map.getZoom() * 100) / 100)").value_or("");
    const auto tap = [&] { return touch() ? browser_->tap_at(x, y) : browser_->click_at(x, y); };
    ASSERT_TRUE(tap());
    wait_for_view("#" + zoom + "/" + cell);
    const std::string column = cell.substr(0, cell.find('/'));
    const std::string row = cell.substr(cell.find('/') + 1);
    EXPECT_EQ(browser_->text_of("document.querySelector('.tessera-readout div').textContent"),
              "\U0001F4CC row " + row + ", column " + column);
    ASSERT_TRUE(browser_->wait_for("document.querySelector('.tessera-shown').textContent !== ''"));
    // Zoomed out, what the screen pixel shows: the color of the level's
    // pixel there, and how many of the cells it stands for hold it.
    const int level = std::stoi(
        browser_->text_of("String(Math.floor(tesseraView.map.getZoom() + 1e-9))").value_or("0"));
    const int side = 1 << (NATIVE - level);
    const int block_x = (std::stoi(column) - 1) / side;
    const int block_y = (std::stoi(row) - 1) / side;
    const std::optional<DecodedPicture> tile =
        load_picture("page/tiles/" + std::to_string(level) + "/" + std::to_string(block_y / 256) +
                     "/" + std::to_string(block_x / 256) + ".png");
    ASSERT_TRUE(tile.has_value());
    const std::uint32_t shown_color = tile->rows[static_cast<std::size_t>(block_y % 256)]
                                                [static_cast<std::size_t>(block_x % 256)];
    const std::map<std::uint32_t, std::string> keys{
        {0x8d6e63, "land"}, {0x1e88e5, "water"}, {0xe53935, "rare"}, {0xe53936, "spot"}};
    const std::string& shown_key = keys.at(shown_color);
    int holding = 0;
    int cells = 0;
    for (int y = block_y * side; y < std::min((block_y + 1) * side, ROWS); ++y) {
        for (int x = block_x * side; x < std::min((block_x + 1) * side, COLUMNS); ++x) {
            ++cells;
            holding += key_at(x, y) == shown_key ? 1 : 0;
        }
    }
    EXPECT_EQ(browser_->text_of("document.querySelector('.tessera-shown').textContent"),
              "shown as key " + shown_key + ": " + std::to_string(holding) + " of the " +
                  std::to_string(cells) + " cells it stands for");
    // The pointer moving on leaves it where it was pinned.
    if (!touch()) {
        ASSERT_TRUE(browser_->point_at(x + 40, y + 40));
        EXPECT_EQ(browser_->text_of("document.querySelector('.tessera-readout div').textContent"),
                  "\U0001F4CC row " + row + ", column " + column);
    }
    // Apart from the first by more than a double click's time, which zooms.
    ASSERT_TRUE(
        browser_->wait_for("(window.tapped = window.tapped || performance.now()) && "
                           "performance.now() - window.tapped > 800"));
    ASSERT_TRUE(tap());
    wait_for_view(before);
    EXPECT_EQ(browser_->text_of("document.querySelector('.tessera-readout div')"
                                ".textContent.startsWith('\U0001F4CC')"),
              "false");

    // The address sent opens the view on that cell: it is at the centre, to
    // half a screen pixel, and the address stays.
    const std::string address =
        "file://" + path("page").string() + "/index.html#" + zoom + "/" + cell;
    ASSERT_TRUE(browser_->open("about:blank", "true"));
    ASSERT_TRUE(browser_->open(address, PAGE_DRAWN));
    EXPECT_EQ(browser_->text_of("location.hash"), "#" + zoom + "/" + cell);
    EXPECT_EQ(browser_->text_of(
                  "(() => { const m = tesseraView.map; const c = m.getCenter(); "
                  "const half = 0.5 / 2 ** (m.getZoom() - " +
                  std::to_string(NATIVE) + ") + 1e-9; return String(Math.abs(c.lng - (" + column +
                  " - 0.5)) <= half && Math.abs(c.lat - (" + row + " - 0.5)) <= half); })()"),
              "true");
}

// No screen pixel blends two colors, a cell's with another's or with what
// lies beyond the picture: not at the first view, between levels, nor where
// a finger's drag let go, at a fraction of a pixel.
TEST_P(ViewPlacesTest, NoPixelBlendsAtTheFirstViewNorAfterADrag) {
    if (!has_browser()) {
        return;
    }
    const std::set<std::uint32_t> colors{0x8d6e63, 0x1e88e5, 0xe53935,
                                         0xe53936, 0xc6c6c6, 0xe2e2e2};  // the cells', and beyond
    const auto blended = [&](const Pixels& pixels) {
        int found = 0;
        for (const std::vector<std::uint32_t>& row : pixels) {
            for (const std::uint32_t pixel : row) {
                found += colors.contains(pixel) ? 0 : 1;
            }
        }
        return found;
    };
    EXPECT_EQ(blended(shot()), 0) << "at the first view";
    if (!touch()) {
        return;
    }
    ASSERT_TRUE(browser_->drag(150.3, 500.6, -40.45, 23.29, 7));
    ASSERT_TRUE(browser_->wait_for(
        "(() => { const p = L.DomUtil.getPosition(tesseraView.map.getPane('mapPane')); "
        "return (p.x !== 0 || p.y !== 0) && tesseraView.still(); })()"));
    const std::string pane =
        browser_
            ->text_of(
                "(() => { const p = L.DomUtil.getPosition(tesseraView.map.getPane("
                "'mapPane')); return p.x * 3 + ' ' + p.y * 3; })()")
            .value_or("");
    std::istringstream numbers(pane);
    double device_x = 0.5;
    double device_y = 0.5;
    numbers >> device_x >> device_y;
    EXPECT_NEAR(device_x, std::round(device_x), 1e-6) << pane;
    EXPECT_NEAR(device_y, std::round(device_y), 1e-6) << pane;
    EXPECT_EQ(blended(shot()), 0) << "after a drag to " << pane;
}

INSTANTIATE_TEST_SUITE_P(Screens, ViewPlacesTest, SCREENS, screen_name);

}  // namespace
