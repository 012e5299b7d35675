#include "tessera-view/pyramid/level_tiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "tessera-view/pyramid/pyramid_shape.h"

LevelTiles::LevelTiles(TileWriter& writer, StripBudget& budget, int zoom, std::uint64_t width,
                       std::uint64_t height, std::uint64_t first_row, StripTaker also_to)
    : writer_(writer),
      budget_(budget),
      zoom_(zoom),
      width_(width),
      rows_left_(height),
      next_row_(first_row),
      also_to_(std::move(also_to)) {}

std::span<unsigned char> LevelTiles::space() {
    const Strip* strip = strip_ ? strip_.get() : start_strip();
    if (strip == nullptr) {
        return {};
    }
    return {strip->pixels.get() + strip_filled_, strip->bytes() - strip_filled_};
}

Strip* LevelTiles::start_strip() {
    if (rows_left_ == 0) {
        return nullptr;
    }
    const auto rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows_left_, TILE_SIZE));
    if (!budget_.take(static_cast<std::size_t>(width_) * 3 * rows)) {
        return nullptr;
    }
    try {
        strip_ = std::make_shared<Strip>(budget_, zoom_, next_row_, width_, rows);
    } catch (...) {
        budget_.give_back(static_cast<std::size_t>(width_) * 3 * rows);
        throw;
    }
    rows_left_ -= rows;
    ++next_row_;
    strip_filled_ = 0;
    return strip_.get();
}

bool LevelTiles::filled(std::size_t bytes) {
    strip_filled_ += bytes;
    return strip_filled_ < strip_->bytes() || hand_on();
}

bool LevelTiles::add_row(const unsigned char* row) {
    const std::size_t row_bytes = static_cast<std::size_t>(width_) * 3;
    const std::span<unsigned char> into = space();
    if (into.size() < row_bytes) {
        return false;
    }
    std::memcpy(into.data(), row, row_bytes);
    return filled(row_bytes);
}

bool LevelTiles::hand_on() {
    std::shared_ptr<const Strip> full = std::move(strip_);  // strip_ is empty now
    if (also_to_ && !also_to_(full)) {
        return false;
    }
    return writer_.write(std::move(full));
}

Outcome<> make_level_directories(int page, int zoom, std::uint64_t first_row, std::uint64_t rows) {
    const std::string level = level_directory(zoom);
    if (mkdirat(page, level.c_str(), 0777) != 0) {
        return Refusal{"cannot make " + level + ": " + std::strerror(errno)};
    }
    for (std::uint64_t row = first_row; row < first_row + rows; ++row) {
        const std::string directory = level + "/" + std::to_string(row);
        if (mkdirat(page, directory.c_str(), 0777) != 0) {
            return Refusal{"cannot make " + directory + ": " + std::strerror(errno)};
        }
    }
    return {};
}
