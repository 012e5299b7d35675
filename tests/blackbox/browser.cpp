#include "blackbox/browser.h"

#include "blackbox/tool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// The string at `pointer` ("/targetId", "/result/value") of a protocol answer.
std::optional<std::string> string_at(const Json& answer, const char* pointer) {
    const Json::json_pointer at(pointer);
    if (!answer.contains(at) || !answer.at(at).is_string()) {
        return std::nullopt;
    }
    return answer.at(at).get<std::string>();
}

}  // namespace

std::optional<std::string> from_base64(const std::string& text) {
    std::string bytes;
    unsigned value = 0;
    int bits = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= 'A' && c <= 'Z') {
            digit = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            digit = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            digit = c - '0' + 52;
        } else if (c == '+') {
            digit = 62;
        } else if (c == '/') {
            digit = 63;
        } else if (c == '=') {
            break;
        } else {
            return std::nullopt;
        }
        // The lowest `bits` bits are those not yet given out; older ones are masked away below.
        // For "TW", 19 and 22 make 1238 in 12 bits, and 1238 >> 4 is 77, the letter M, with 4 bits
        // left over. Leftover bits at the end or at "=" are dropped.
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return bytes;
}

// A set variable replaces the default outright: if it names nothing executable, the result is
// empty and /usr/bin/chromium is not tried.
std::optional<std::string> chromium_path() {
    const char* chosen = std::getenv("TESSERA_TEST_CHROMIUM");
    std::string path = chosen != nullptr ? chosen : "/usr/bin/chromium";
    if (access(path.c_str(), X_OK) != 0) {
        return std::nullopt;
    }
    return path;
}

Browser::Browser(int width, int height, BrowserDevice device)
    : width_(width), height_(height), device_(device) {
    const std::optional<std::string> chromium = chromium_path();
    if (!chromium) {
        why_not_ =
            "no Chromium at /usr/bin/chromium (Debian's package chromium) "
            "nor at $TESSERA_TEST_CHROMIUM";
        return;
    }
    int commands[2] = {-1, -1};
    int answers[2] = {-1, -1};
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
        why_not_ = "no pipes";
        return;
    }
    std::vector<std::string> words = {
        *chromium,
        "--headless",
        "--no-sandbox",  // the tests may run as root
        "--disable-gpu",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-extensions",
        "--hide-scrollbars",
        "--mute-audio",
        "--force-device-scale-factor=1",
        "--window-size=" + std::to_string(width) + "," + std::to_string(height),
        "--user-data-dir=" + profile_.path().string(),
        "--remote-debugging-pipe",
        "about:blank"};
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    process_ = fork();
    if (process_ == 0) {
        // The protocol's pipes are descriptors 3 and 4; the browser's chatter goes nowhere.
        // Moved high first, so that neither lands on the other's number.
        const int commands_read = fcntl(commands[0], F_DUPFD, 10);
        const int answers_write = fcntl(answers[1], F_DUPFD, 10);
        dup2(commands_read, 3);
        dup2(answers_write, 4);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        setpgid(0, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(quiet);
    close(commands[0]);
    close(answers[1]);
    to_browser_ = commands[1];
    from_browser_ = answers[0];
    if (process_ < 0) {
        why_not_ = "cannot start Chromium";
        return;
    }
    const std::optional<Json> target = call("Target.createTarget", {{"url", "about:blank"}});
    const std::optional<std::string> target_id =
        target ? string_at(*target, "/targetId") : std::nullopt;
    const std::optional<Json> attached =
        target_id ? call("Target.attachToTarget", {{"targetId", *target_id}, {"flatten", true}})
                  : std::nullopt;
    const std::optional<std::string> session =
        attached ? string_at(*attached, "/sessionId") : std::nullopt;
    if (!session) {
        why_not_ = "Chromium did not answer on its DevTools pipe";
        return;
    }
    session_ = *session;
    (void)resize(width_, height_);
    if (device_.touch) {
        (void)call("Emulation.setTouchEmulationEnabled",
                   {{"enabled", true}, {"maxTouchPoints", 5}});
    }
}

// The kill comes before the wait, which would otherwise last as long as the browser runs. The
// members, profile_ among them, are destroyed after this body, when the browser's main process has
// ended.
Browser::~Browser() {
    if (to_browser_ >= 0) {
        close(to_browser_);
    }
    if (from_browser_ >= 0) {
        close(from_browser_);
    }
    if (process_ > 0) {
        kill(-process_, SIGKILL);  // its helpers too
        waitpid(process_, nullptr, 0);
    }
}

std::optional<nlohmann::json> Browser::call(const std::string& method,
                                            const nlohmann::json& params) {
    const int id = next_id_++;
    Json command = {{"id", id}, {"method", method}, {"params", params}};
    if (!session_.empty()) {
        command["sessionId"] = session_;
    }
    std::string message = command.dump();
    message += '\0';
    for (std::size_t done = 0; done < message.size();) {
        const ssize_t put = write(to_browser_, message.data() + done, message.size() - done);
        if (put <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(put);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HANG_SECONDS);
    for (;;) {
        for (std::size_t end; (end = received_.find('\0')) != std::string::npos;) {
            Json answer = Json::parse(received_.substr(0, end), nullptr, false);
            received_.erase(0, end + 1);
            // Events carry no id; the answers to other commands, another.
            if (answer.is_object() && answer.value("id", 0) == id) {
                if (answer.contains("error") || !answer.contains("result")) {
                    return std::nullopt;
                }
                return std::move(answer["result"]);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable = {from_browser_, POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[65536];
        const ssize_t got = read(from_browser_, buffer, sizeof buffer);
        if (got <= 0) {
            return std::nullopt;
        }
        received_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<std::string> Browser::text_of(const std::string& expression) {
    const std::optional<Json> answer =
        call("Runtime.evaluate",
             {{"expression", "String(" + expression + ")"}, {"returnByValue", true}});
    if (!answer || answer->contains("exceptionDetails")) {
        return std::nullopt;
    }
    return string_at(*answer, "/result/value");
}

bool Browser::wait_for(const std::string& expression) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HANG_SECONDS);
    while (std::chrono::steady_clock::now() < deadline) {
        // Only the text "true" counts; a value such as 1 does not. A failed evaluation counts as
        // not yet true and is tried again.
        if (text_of(expression) == "true") {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool Browser::open(const std::string& url, const std::string& ready) {
    return call("Page.navigate", {{"url", url}}) && wait_for(ready);
}

bool Browser::point_at(int x, int y) {
    return call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}})
        .has_value();
}

bool Browser::click_at(int x, int y) {
    return point_at(x, y) &&
           call("Input.dispatchMouseEvent", {{"type", "mousePressed"},
                                             {"x", x},
                                             {"y", y},
                                             {"button", "left"},
                                             {"clickCount", 1}}) &&
           call("Input.dispatchMouseEvent", {{"type", "mouseReleased"},
                                             {"x", x},
                                             {"y", y},
                                             {"button", "left"},
                                             {"clickCount", 1}});
}

bool Browser::tap_at(int x, int y) {
    const Json finger = Json::array({{{"x", x}, {"y", y}}});
    return call("Input.dispatchTouchEvent", {{"type", "touchStart"}, {"touchPoints", finger}}) &&
           call("Input.dispatchTouchEvent", {{"type", "touchEnd"}, {"touchPoints", Json::array()}});
}

bool Browser::press(const std::string& selector) {
    const std::optional<std::string> at = text_of(
        "(() => { const found = document.querySelector(" + Json(selector).dump() +
        "); if (!found) { return ''; } const box = found.getBoundingClientRect(); return "
        "Math.floor(box.left + box.width / 2) + ' ' + Math.floor(box.top + box.height / 2); })()");
    std::istringstream numbers(at.value_or(""));
    int x = 0;
    int y = 0;
    if (!(numbers >> x >> y)) {
        return false;
    }
    return device_.touch ? tap_at(x, y) : click_at(x, y);
}

bool Browser::drag(double x, double y, double dx, double dy, int steps) {
    const auto finger = [](double at_x, double at_y) {
        return Json::array({{{"x", at_x}, {"y", at_y}}});
    };
    if (!call("Input.dispatchTouchEvent",
              {{"type", "touchStart"}, {"touchPoints", finger(x, y)}})) {
        return false;
    }
    for (int step = 1; step <= steps; ++step) {
        const double part = static_cast<double>(step) / steps;
        if (!call("Input.dispatchTouchEvent",
                  {{"type", "touchMove"}, {"touchPoints", finger(x + dx * part, y + dy * part)}})) {
            return false;
        }
    }
    return call("Input.dispatchTouchEvent", {{"type", "touchEnd"}, {"touchPoints", Json::array()}})
        .has_value();
}

bool Browser::wheel_at(int x, int y, int delta) {
    return point_at(x, y) &&
           call("Input.dispatchMouseEvent",
                {{"type", "mouseWheel"}, {"x", x}, {"y", y}, {"deltaX", 0}, {"deltaY", delta}});
}

bool Browser::resize(int width, int height) {
    width_ = width;
    height_ = height;
    return call("Emulation.setDeviceMetricsOverride", {{"width", width_},
                                                       {"height", height_},
                                                       {"deviceScaleFactor", device_.scale},
                                                       {"mobile", device_.touch}})
        .has_value();
}

bool Browser::key(char character) {
    const std::string text(1, character);
    return call("Input.dispatchKeyEvent", {{"type", "keyDown"}, {"key", text}, {"text", text}}) &&
           call("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", text}});
}

bool Browser::type(const std::string& text) {
    return call("Input.insertText", {{"text", text}}).has_value();
}

std::optional<std::string> Browser::screenshot() {
    const std::optional<Json> answer = call("Page.captureScreenshot", {{"format", "png"}});
    const std::optional<std::string> data = answer ? string_at(*answer, "/data") : std::nullopt;
    return data ? from_base64(*data) : std::nullopt;
}

std::vector<std::vector<std::uint32_t>> BrowserTest::shot_of_the_map() {
    EXPECT_TRUE(browser_->wait_for(PAGE_DRAWN));
    EXPECT_TRUE(
        browser_->text_of("document.querySelectorAll('.leaflet-control').forEach(e => "
                          "e.style.visibility = 'hidden'), ''"));
    const std::optional<std::string> png = browser_->screenshot();
    EXPECT_TRUE(
        browser_->text_of("document.querySelectorAll('.leaflet-control').forEach(e => "
                          "e.style.visibility = ''), ''"));
    EXPECT_TRUE(png.has_value());
    write_file("shot.png", png.value_or(""));
    return load_picture("shot.png").value_or(DecodedPicture{}).rows;
}

void BrowserTest::SetUp() {
    Blackbox::SetUp();
    browser_ = std::make_unique<Browser>(width_, height_, device_);
    if (!browser_->why_not().empty()) {
        // Where the browser was installed for it, its absence is a fault.
        if (std::getenv("TESSERA_TEST_NEEDS_BROWSER") != nullptr) {
            FAIL() << "no browser: " << browser_->why_not();
        }
        GTEST_SKIP() << "needs a browser: " << browser_->why_not();
    }
}
