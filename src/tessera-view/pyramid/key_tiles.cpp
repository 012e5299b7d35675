#include "tessera-view/pyramid/key_tiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "base/descriptor.h"
#include "base/parallel.h"
#include "base/signals.h"
#include "base/whole_io.h"

namespace {

constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view DATA_START = ",\"data:image/png;base64,";
constexpr std::string_view SCRIPT_END = "\");\n";

std::string script_start(std::uint64_t row, std::uint64_t column) {
    return "tesseraTile(" + std::to_string(row) + "," + std::to_string(column) +
           std::string(DATA_START);
}

void append_base64(std::string& out, std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned value = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += {DIGITS[value >> 18], DIGITS[(value >> 12) & 63], DIGITS[(value >> 6) & 63],
                DIGITS[value & 63]};
    }
    if (i + 1 == size) {
        const unsigned value = data[i] << 16;
        out += {DIGITS[value >> 18], DIGITS[(value >> 12) & 63], '=', '='};
    } else if (i + 2 == size) {
        const unsigned value = (data[i] << 16) | (data[i + 1] << 8);
        out += {DIGITS[value >> 18], DIGITS[(value >> 12) & 63], DIGITS[(value >> 6) & 63], '='};
    }
}

}  // namespace

std::string key_script(std::uint64_t row, std::uint64_t column, std::string_view png) {
    std::string script = script_start(row, column);
    script.reserve(script.size() + png.size() / 3 * 4 + 8);
    append_base64(script, png);
    return script.append(SCRIPT_END);
}

bool is_key_script_form(std::string_view script, std::uint64_t row, std::uint64_t column) {
    const std::string start = script_start(row, column);
    if (!script.starts_with(start) || !script.ends_with(SCRIPT_END) ||
        script.size() < start.size() + SCRIPT_END.size()) {
        return false;
    }
    const std::string_view data =
        script.substr(start.size(), script.size() - start.size() - SCRIPT_END.size());
    const std::size_t digits = data.find_first_not_of(DIGITS);
    return digits == std::string_view::npos ||
           data.find_first_not_of('=', digits) == std::string_view::npos;
}

namespace {

// One row of tiles; errno, and the tile it failed at, on a failure.
bool make_row(int level, std::uint64_t row, std::uint64_t columns, std::string& failed_at) {
    std::string png;
    std::string script;
    for (std::uint64_t column = 0; column < columns && ending_signal() == 0; ++column) {
        const std::string name = std::to_string(row) + "/" + std::to_string(column);
        const Descriptor tile(openat(level, (name + ".png").c_str(), O_RDONLY | O_CLOEXEC));
        png.clear();
        if (tile.get() < 0 || !read_all(tile.get(), png)) {
            failed_at = name + ".png";
            return false;
        }
        script = key_script(row, column, png);
        if (!write_new_file(level, (name + ".js").c_str(), script)) {
            failed_at = name + ".js";
            return false;
        }
    }
    return true;
}

}  // namespace

Outcome<> make_key_tiles(int page, const PyramidShape& shape) {
    const std::uint64_t rows = shape.first_row + shape.rows;
    const std::uint64_t columns = shape.columns;
    const std::string level_path = level_directory(shape.zoom);
    const Descriptor level_fd(openat(page, level_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int level = level_fd.get();
    if (level < 0) {
        return Refusal{"cannot open the tiles: " + std::string(std::strerror(errno))};
    }
    std::atomic<std::uint64_t> next_row{shape.first_row};
    std::mutex failure_lock;
    std::string failure;
    const auto work = [&] {
        std::string failed_at;
        for (std::uint64_t row = next_row++; row < rows; row = next_row++) {
            if (!make_row(level, row, columns, failed_at)) {
                const std::string reason = std::strerror(errno);
                const std::lock_guard lock(failure_lock);
                failure = "cannot write ";
                failure.append(level_path)
                    .append("/")
                    .append(failed_at)
                    .append(": ")
                    .append(reason);
                next_row = rows;
            }
        }
    };
    run_parts(static_cast<unsigned>(std::min<std::uint64_t>(usable_cpus(), shape.rows)),
              [&](unsigned) { work(); });
    if (!failure.empty()) {
        return Refusal{failure};
    }
    // A row that a signal cut short is no row.
    return not_stopped("the key tiles");
}
