// The page as a tool, in a window and on a phone: the legend counts the
// cells of each line, a search narrows it to the key typed, it folds away
// (at first on a phone), a button brings back the whole picture, and a notch
// of the wheel is one level.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "blackbox/browser.h"
#include "blackbox/tool.h"

namespace {

constexpr int COLUMNS = 300;
constexpr int ROWS = 200;

// land, a lake of water, a road across, and a rare 10 x 10 block.
std::string key_at(int column, int row) {
    if (column >= 200 && column < 210 && row >= 150 && row < 160) {
        return "rare";
    }
    if (row == 40) {
        return "road";
    }
    if (column < 100 && row < 100) {
        return "water";
    }
    return "land";
}

const std::string RULES =
    "<default>=000000;land=8D6E63;water=1E88E5;road=FDD835;rare=E53935;"
    "unused=43A047";

class ViewToolTest : public ScreenTest {
  protected:
    void SetUp() override {
        BrowserTest::SetUp();
        if (!has_browser()) {
            return;
        }
        write_file("map.csv", grid_of(COLUMNS, ROWS, [&](int column, int row) {
                       ++cells_[key_at(column, row)];
                       return key_at(column, row);
                   }));
        write_file("rules.txt", RULES);
        const ToolRun made = shell(
            "tessera map.csv -o map.png -c \"$(cat rules.txt)\" >/dev/null && "
            "tessera-view -c \"$(cat rules.txt)\" map.png page >/dev/null");
        ASSERT_EQ(made.status, 0) << made.err;
        page_ = "file://" + path("page").string() + "/index.html";
        ASSERT_TRUE(browser_->open(page_, PAGE_DRAWN));
    }

    // A click with the mouse, or on a phone a tap of a finger.
    [[nodiscard]] bool press(const std::string& selector) const {
        return browser_->press(selector);
    }

    // The keys of the legend's lines shown, each with its count.
    [[nodiscard]] std::string shown_lines() const {
        return browser_
            ->text_of(
                "Array.from(document.querySelectorAll('.tessera-legend li'))"
                ".filter(li => li.checkVisibility())"
                ".map(li => li.querySelector('bdi').textContent + ' ' + "
                "(li.querySelector('.tessera-count') || {textContent: '-'}).textContent)"
                ".join('|')")
            .value_or("(none)");
    }

    // A line of the legend as `shown_lines` gives it.
    [[nodiscard]] std::string line(const std::string& key) {
        std::string text = key;
        text += ' ';
        text += grouped(static_cast<std::uint64_t>(cells_[key]));
        text += " cells";
        return text;
    }
    [[nodiscard]] std::string all_lines() {
        return line("land") + '|' + line("water") + '|' + line("road") + '|' + line("rare");
    }

    [[nodiscard]] bool folded() const {
        return browser_->text_of(
                   "String(document.querySelector('.tessera-legend')"
                   ".classList.contains('tessera-folded'))") == "true";
    }

    std::map<std::string, int> cells_;
    std::string page_;
};

TEST_P(ViewToolTest, TheLegendCountsTheCellsAndFindsAKeyAndFolds) {
    if (!has_browser()) {
        return;
    }
    // Folded at first on a phone, where it would cover much of the picture.
    EXPECT_EQ(folded(), touch());
    if (touch()) {
        EXPECT_EQ(shown_lines(), "");
        ASSERT_TRUE(press(".tessera-fold"));
        ASSERT_TRUE(
            browser_->wait_for("!document.querySelector('.tessera-legend')"
                               ".classList.contains('tessera-folded')"));
    }
    // Each line with the cells it colors, the rarest 100 of 60000.
    EXPECT_EQ(cells_["rare"], 100);
    EXPECT_EQ(cells_["land"], 49700);
    EXPECT_EQ(line("land"), "land 49,700 cells");
    EXPECT_EQ(shown_lines(), all_lines());
    EXPECT_EQ(browser_->text_of("Array.from(document.querySelectorAll('.tessera-share'))"
                                ".map(share => share.textContent).join('|')"),
              "82.8 %|16.5 %|0.5 %|0.2 %");

    // Typed into the search, part of a key in any case narrows the lines.
    ASSERT_TRUE(press(".tessera-search"));
    ASSERT_TRUE(browser_->type("WAT"));
    EXPECT_EQ(shown_lines(), line("water"));
    EXPECT_EQ(browser_->text_of("document.querySelector('.tessera-found').textContent"), "1 line");
    ASSERT_TRUE(browser_->type("x"));
    EXPECT_EQ(shown_lines(), "");
    EXPECT_EQ(browser_->text_of("document.querySelector('.tessera-found').textContent"),
              "No key holds \u201cWATx\u201d");
    // A rule no cell holds is found too, its fold opened to show it.
    ASSERT_TRUE(
        browser_->text_of("(() => { const search = document.querySelector("
                          "'.tessera-search'); search.value = ''; search.dispatchEvent("
                          "new Event('input')); return ''; })()"));
    EXPECT_EQ(shown_lines(), all_lines());
    // A color, as the legend's swatch shows it, finds its line.
    ASSERT_TRUE(browser_->type("#E53935"));
    EXPECT_EQ(shown_lines(), line("rare"));
    ASSERT_TRUE(
        browser_->text_of("(() => { const search = document.querySelector("
                          "'.tessera-search'); search.value = ''; search.dispatchEvent("
                          "new Event('input')); return ''; })()"));
    ASSERT_TRUE(browser_->type("unu"));
    EXPECT_EQ(shown_lines(), "unused -");

    // Folded, nothing of it shows but its button; unfolded, it is back.
    ASSERT_TRUE(press(".tessera-fold"));
    EXPECT_TRUE(folded());
    EXPECT_EQ(shown_lines(), "");
    EXPECT_EQ(browser_->text_of("String(document.querySelector('.tessera-search').offsetParent)"),
              "null");
    ASSERT_TRUE(press(".tessera-fold"));
    EXPECT_FALSE(folded());
    EXPECT_EQ(shown_lines(), "unused -");
}

TEST_P(ViewToolTest, AButtonBringsBackTheWholePictureAndAWheelNotchIsOneLevel) {
    if (!has_browser()) {
        return;
    }
    const std::string first = browser_->text_of("location.hash").value_or("");
    ASSERT_TRUE(browser_->open(page_ + "#3/150/100", PAGE_DRAWN));
    ASSERT_EQ(browser_->text_of("location.hash"), "#3/150/100");
    ASSERT_TRUE(press(".tessera-home"));
    ASSERT_TRUE(browser_->wait_for("location.hash === '" + first + "'"));
    if (touch()) {
        return;  // no wheel
    }
    ASSERT_TRUE(browser_->open(page_ + "#1/150/100", PAGE_DRAWN));
    const int x = GetParam().width / 2;
    const int y = GetParam().height / 2;
    // Each notch as Chromium gives one, on Linux and on Windows.
    ASSERT_TRUE(browser_->wheel_at(x, y, -100));
    ASSERT_TRUE(
        browser_->wait_for(std::string("tesseraView.map.getZoom() !== 1 && ") + PAGE_DRAWN));
    EXPECT_EQ(browser_->text_of("String(tesseraView.map.getZoom())"), "2");
    ASSERT_TRUE(browser_->wheel_at(x, y, 120));
    ASSERT_TRUE(
        browser_->wait_for(std::string("tesseraView.map.getZoom() !== 2 && ") + PAGE_DRAWN));
    EXPECT_EQ(browser_->text_of("String(tesseraView.map.getZoom())"), "1");
}

// A window made lower, or a phone's address bar hidden, moves the view less
// than half a screen pixel: the address still names the cell it named.
TEST_P(ViewToolTest, AnAddressKeepsItsCellThroughAResize) {
    if (!has_browser()) {
        return;
    }
    const int width = GetParam().width;
    const int height = GetParam().height;
    for (const char* address : {"#1/300/200", "#3/1/1", "#2/150/100", "#0/151/101"}) {
        SCOPED_TRACE(address);
        ASSERT_TRUE(browser_->resize(width, height));
        ASSERT_TRUE(browser_->open("about:blank", "true"));
        ASSERT_TRUE(browser_->open(page_ + address, PAGE_DRAWN));
        ASSERT_EQ(browser_->text_of("location.hash"), address);
        for (const int lower : {39, 0, 1}) {
            ASSERT_TRUE(browser_->resize(width, height - lower));
            // Leaflet tells the move a moment after the resize.
            ASSERT_TRUE(browser_->wait_for(
                "tesseraView.map.getSize().y === " + std::to_string(height - lower) +
                " && (window.resized = window.resized || performance.now()) && "
                "performance.now() - window.resized > 400"));
            (void)browser_->text_of("String(window.resized = 0)");
            EXPECT_EQ(browser_->text_of("location.hash"), address) << height - lower;
        }
    }
}

// The readout tells how large a cell is on the screen at every zoom.
TEST_P(ViewToolTest, TheScaleReadsRightAtEveryZoom) {
    if (!has_browser()) {
        return;
    }
    for (const auto& [address, scale] :
         {std::pair{"#1/150/100", "a cell a screen pixel"},
          std::pair{"#3/150/100", "a cell 4 \u00d7 4 screen pixels"},
          std::pair{"#0/150/100", "a screen pixel 2 \u00d7 2 cells"}}) {
        ASSERT_TRUE(browser_->open("about:blank", "true"));
        ASSERT_TRUE(browser_->open(page_ + address, PAGE_DRAWN));
        EXPECT_EQ(browser_->text_of("document.querySelector('.tessera-scale').textContent"), scale)
            << address;
    }
    // The first view, between levels: the scale of its own zoom.
    ASSERT_TRUE(browser_->open("about:blank", "true"));
    ASSERT_TRUE(browser_->open(page_, PAGE_DRAWN));
    EXPECT_EQ(browser_->text_of("document.querySelector('.tessera-scale').textContent"),
              browser_->text_of("(() => { const across = Math.round(2 ** (tesseraView.map."
                                "getZoom() - 1) * 100) / 100; return across === 1 ? 'a cell a "
                                "screen pixel' : 'a cell ' + across + ' \u00d7 ' + across + ' "
                                "screen pixels'; })()"));
}

INSTANTIATE_TEST_SUITE_P(Screens, ViewToolTest, SCREENS, screen_name);

}  // namespace
