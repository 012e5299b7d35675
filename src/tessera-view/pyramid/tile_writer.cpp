#include "tessera-view/pyramid/tile_writer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "base/signals.h"
#include "base/whole_io.h"
#include "tessera-view/pyramid/pyramid_shape.h"
#include "tessera-view/pyramid/tile_png.h"

namespace {

// A strip's tiles go out a few at a time, so that every thread has work on a
// picture of one row of tiles, and none waits long on a wide one.
constexpr std::uint64_t TILES_A_JOB = 4;

// How often a wait asks whether a signal ended the run: the handler cannot
// wake a waiting thread itself.
constexpr std::chrono::milliseconds SIGNAL_CHECK{50};

constexpr std::size_t TILE_ROW_BYTES = std::size_t{TILE_SIDE} * 3;

// The white that vips pads a level's last row and column of tiles with.
const unsigned char* white_row() {
    static const std::string white(TILE_ROW_BYTES, '\xff');
    return reinterpret_cast<const unsigned char*>(white.data());
}

}  // namespace

bool StripBudget::take(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    while (!stopped_ && ending_signal() == 0 && held_ > 0 && held_ + bytes > most_) {
        changed_.wait_for(lock, SIGNAL_CHECK);
    }
    if (stopped_ || ending_signal() != 0) {
        return false;
    }
    held_ += bytes;
    return true;
}

void StripBudget::give_back(std::size_t bytes) {
    {
        const std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    changed_.notify_all();
}

void StripBudget::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

Strip::Strip(StripBudget& budget, int zoom, std::uint64_t tile_row, std::uint64_t width,
             std::uint32_t rows)
    : budget(budget),
      zoom(zoom),
      tile_row(tile_row),
      width(width),
      rows(rows),
      // NOLINTNEXTLINE(*-avoid-c-arrays): every byte is written before it is read
      pixels(std::make_unique_for_overwrite<unsigned char[]>(bytes())) {}

Strip::~Strip() {
    budget.give_back(bytes());
}

TileWriter::TileWriter(int page, unsigned threads, std::vector<StripBudget*> budgets)
    : page_(page), budgets_(std::move(budgets)) {
    // The threads take no signal: the run's own thread knows what to undo.
    const SignalsBlocked blocked(SignalsBlocked::Which::all_but_faults);
    threads_.reserve(threads);
    for (unsigned started = 0; started < threads; ++started) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // fewer threads, or none: the tiles get made all the same
        }
    }
}

TileWriter::~TileWriter() {
    {
        const std::lock_guard lock(mutex_);
        jobs_.clear();
    }
    end_threads();
}

void TileWriter::end_threads() {
    {
        const std::lock_guard lock(mutex_);
        no_more_ = true;
    }
    jobs_changed_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

bool TileWriter::write(std::shared_ptr<const Strip> strip) {
    const std::uint64_t columns = tiles_along(strip->width);
    if (threads_.empty()) {
        std::vector<unsigned char> padded;
        std::string png;
        encode({std::move(strip), 0, columns}, padded, png);
        return !failed() && ending_signal() == 0;
    }
    {
        const std::lock_guard lock(mutex_);
        if (failure_ || ending_signal() != 0) {
            return false;
        }
        for (std::uint64_t first = 0; first < columns; first += TILES_A_JOB) {
            jobs_.push_back({strip, first, std::min(columns, first + TILES_A_JOB)});
        }
    }
    jobs_changed_.notify_all();
    return true;
}

Outcome<> TileWriter::finish() {
    end_threads();
    const std::lock_guard lock(mutex_);
    if (failure_) {
        return *failure_;
    }
    return {};
}

bool TileWriter::failed() const {
    const std::lock_guard lock(mutex_);
    return failure_.has_value();
}

void TileWriter::work() {
    std::vector<unsigned char> padded;
    std::string png;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            jobs_changed_.wait(lock, [this] { return !jobs_.empty() || no_more_; });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        encode(job, padded, png);
    }
}

void TileWriter::encode(const Job& job, std::vector<unsigned char>& padded, std::string& png) {
    const Strip& strip = *job.strip;
    const std::size_t row_bytes = static_cast<std::size_t>(strip.width) * 3;
    const std::string directory = std::string(TILES) + "/" + std::to_string(strip.zoom) + "/" +
                                  std::to_string(strip.tile_row) + "/";
    const unsigned char* rows[TILE_SIDE] = {};  // NOLINT(*-avoid-c-arrays): libpng's own form
    std::string why;
    for (std::uint64_t column = job.first; column < job.end; ++column) {
        if (ending_signal() != 0 || failed()) {
            return;
        }
        const std::size_t left = static_cast<std::size_t>(column) * TILE_ROW_BYTES;
        const std::size_t across = std::min(TILE_ROW_BYTES, row_bytes - left);
        if (across < TILE_ROW_BYTES) {  // the last column: padded on the right
            padded.assign(std::size_t{TILE_SIDE} * TILE_ROW_BYTES, 0xff);
        }
        for (std::uint32_t y = 0; y < TILE_SIDE; ++y) {
            if (y >= strip.rows) {  // below the level's last row
                rows[y] = white_row();
                continue;
            }
            const unsigned char* row = strip.pixels.get() + y * row_bytes + left;
            if (across < TILE_ROW_BYTES) {
                std::memcpy(padded.data() + y * TILE_ROW_BYTES, row, across);
                rows[y] = padded.data() + y * TILE_ROW_BYTES;
            } else {
                rows[y] = row;
            }
        }
        if (!encode_tile(rows, false, png, why)) {
            fail(Refusal{"cannot make a tile: " + why});
            return;
        }
        const std::string name = directory + std::to_string(column) + ".png";
        if (!write_new_file(page_, name.c_str(), png)) {
            fail(Refusal{"cannot write the tiles: " + std::string(std::strerror(errno))});
            return;
        }
    }
}

void TileWriter::fail(Refusal why) {
    {
        const std::lock_guard lock(mutex_);
        if (!failure_) {
            failure_ = std::move(why);
        }
        jobs_.clear();
    }
    jobs_changed_.notify_all();
    for (StripBudget* budget : budgets_) {
        budget->stop();
    }
}
