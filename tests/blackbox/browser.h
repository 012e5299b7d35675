#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blackbox/tool.h"
#include "temp_dir.h"

/// How a browser's viewport is emulated: device pixels a CSS pixel, and a
/// touch screen (a phone's: touch events, no hovering pointer).
struct BrowserDevice {
    double scale = 1;
    bool touch = false;
};

/// A screen the page is tried on: a window, a phone.
struct Screen {
    const char* name;
    int width;
    int height;
    BrowserDevice device;
};

/// Headless Chromium, driven over the DevTools protocol on a pair of pipes
/// (--remote-debugging-pipe): one page, pointed at, read back and shot as a
/// real user's browser draws it. Empty `why_not()` when it started.
class Browser {
  public:
    /// Starts the browser with a viewport of `width` x `height` CSS pixels.
    Browser(int width, int height, BrowserDevice device = {});
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    /// Why there is no browser: none installed, or it did not answer.
    [[nodiscard]] const std::string& why_not() const { return why_not_; }

    /// Opens `url` and waits until `ready`, a script, is true.
    bool open(const std::string& url, const std::string& ready);

    /// The value of `expression`, which must give a string; empty on an error.
    std::optional<std::string> text_of(const std::string& expression);

    /// Waits until `expression` gives true; false after 30 s.
    bool wait_for(const std::string& expression);

    /// Moves the pointer to (x, y) of the viewport.
    bool point_at(int x, int y);

    /// A click of the left button at (x, y), as a mouse gives it.
    bool click_at(int x, int y);

    /// A tap of one finger at (x, y), as a touch screen gives it.
    bool tap_at(int x, int y);

    /// A click at the centre of what `selector` finds first, or on a touch
    /// screen a tap; false where it finds nothing.
    bool press(const std::string& selector);

    /// A drag of one finger from (x, y) by (dx, dy), fractions of a CSS pixel
    /// as a touch screen gives them, in `steps` moves.
    bool drag(double x, double y, double dx, double dy, int steps);

    /// One notch of a mouse wheel at (x, y): up (towards the user's screen's
    /// top, a zoom in) for `delta` below 0.
    bool wheel_at(int x, int y, int delta);

    /// A key of one character pressed and let go, as a keyboard gives it.
    bool key(char character);

    /// Types `text` into what has the focus, as a keyboard would.
    bool type(const std::string& text);

    /// The viewport made `width` x `height` CSS pixels, as a window resized
    /// or a phone's address bar hidden makes it.
    bool resize(int width, int height);

    /// The viewport as a PNG file's bytes.
    std::optional<std::string> screenshot();

  private:
    /// Sends one command and gives its answer's result, or nothing after an
    /// error or HANG_SECONDS.
    std::optional<nlohmann::json> call(const std::string& method, const nlohmann::json& params);

    TempDir profile_{"tessera-browser"};
    std::string why_not_;
    pid_t process_ = -1;
    int to_browser_ = -1;
    int from_browser_ = -1;
    std::string received_;
    std::string session_;
    int next_id_ = 1;
    int width_;
    int height_;
    BrowserDevice device_;
};

/// The browser the tests use: $TESSERA_TEST_CHROMIUM, else Debian's.
std::optional<std::string> chromium_path();

/// Decodes base64; empty for text that is none.
std::optional<std::string> from_base64(const std::string& text);

/// True once a page of tessera-view's is loaded and every tile in its view
/// drawn: what a test waits for before it looks.
inline constexpr const char* PAGE_DRAWN =
    "window.tesseraView !== undefined && document.readyState === 'complete' && "
    "tesseraView.drawn()";

/// A black-box test with a browser whose viewport is `width` x `height`:
/// skipped, saying why, where there is none, and failed where the browser
/// was installed for it (TESSERA_TEST_NEEDS_BROWSER). A fixture's own SetUp
/// goes on only when neither happened.
class BrowserTest : public Blackbox {
  protected:
    BrowserTest(int width, int height, BrowserDevice device = {})
        : width_(width), height_(height), device_(device) {}
    void SetUp() override;
    [[nodiscard]] static bool has_browser() { return !IsSkipped() && !HasFatalFailure(); }

    /// The view as the screen shows it once every tile is drawn, in device
    /// pixels, the page's panels and buttons aside (as if they were not there).
    std::vector<std::vector<std::uint32_t>> shot_of_the_map();

    std::unique_ptr<Browser> browser_;

  private:
    int width_;
    int height_;
    BrowserDevice device_;
};

/// A browser test run on each of `SCREENS`, which it is given as its parameter.
class ScreenTest : public BrowserTest, public testing::WithParamInterface<Screen> {
  protected:
    ScreenTest() : BrowserTest(GetParam().width, GetParam().height, GetParam().device) {}
    [[nodiscard]] static bool touch() { return GetParam().device.touch; }
};

/// A window, and a phone of 3 device pixels a CSS pixel with touch.
inline const auto SCREENS =
    testing::Values(Screen{"Window", 1200, 800, {1, false}}, Screen{"Phone", 390, 844, {3, true}});
inline std::string screen_name(const testing::TestParamInfo<Screen>& info) {
    return info.param.name;
}
