#include "tessera-view/pyramid/tile_pyramid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/parallel.h"
#include "base/signals.h"
#include "base/whole_io.h"
#include "tessera-view/pictures/band_stream.h"
#include "tessera-view/pyramid/counted_strip.h"
#include "tessera-view/pyramid/level_tiles.h"
#include "tessera-view/pyramid/tile_png.h"
#include "tessera-view/pyramid/tile_writer.h"
#include "tessera-view/pyramid/zoomed_out.h"

namespace {

// The memory of strips in flight: a few strips of the native level's width,
// and for a narrow picture a few tiles a thread, so that every thread has
// work. The levels above have their own budget, which only the tiles' threads
// give back to, so that the thread that makes them never waits on the one
// that reads the picture, nor that one on it.
constexpr std::size_t NATIVE_STRIPS = 4;
constexpr std::size_t ABOVE_STRIPS = 2;
constexpr std::size_t TILES_A_THREAD = 3;
constexpr std::size_t TILE_BYTES = std::size_t{TILE_SIDE} * TILE_SIDE * 3;

std::size_t budget_of(std::size_t strips, std::uint64_t width, unsigned threads) {
    return std::max(strips * static_cast<std::size_t>(width) * 3 * TILE_SIDE,
                    TILES_A_THREAD * threads * TILE_BYTES);
}

// What the tiles are written with, in the words a part keeps.
constexpr const char* TILE_OPTIONS = "png 256x256 rgb8 filter-none zlib-6 phys-1000";

// The levels `top` to `native` - 1 above a native level of `width` x `height`,
// the nearest first, each its rows of tiles numbered from `first_row` halved.
class LevelsAbove {
  public:
    LevelsAbove(TileWriter& writer, StripBudget& budget, int native, std::uint64_t width,
                std::uint64_t height, std::uint64_t first_row) {
        for (int zoom = native - 1; zoom >= 0; --zoom) {
            width = ZoomedOutLevels::halved(width);
            height = ZoomedOutLevels::halved(height);
            first_row /= 2;
            levels_.push_back(
                std::make_unique<LevelTiles>(writer, budget, zoom, width, height, first_row));
            pointers_.push_back(levels_.back().get());
        }
    }
    [[nodiscard]] const std::vector<LevelTiles*>& levels() const { return pointers_; }

  private:
    std::vector<std::unique_ptr<LevelTiles>> levels_;
    std::vector<LevelTiles*> pointers_;
};

// Makes tiles/ZOOM/ROW for every level from `native` down to level 0.
Outcome<> make_directories(int page, int native, std::uint64_t height, std::uint64_t first_row) {
    for (int zoom = native; zoom >= 0; --zoom) {
        if (Outcome<> made = make_level_directories(page, zoom, first_row, tiles_along(height));
            !made) {
            return made;
        }
        height = ZoomedOutLevels::halved(height);
        first_row /= 2;
    }
    return {};
}

// The levels above the native one made on a thread of their own, from the
// native level's strips as the picture's reading hands them in: the reading
// and the zooming out each take about as long as the tiles of a CPU. Where no
// thread can be had, on the thread that hands them in.
class ZoomingOut {
  public:
    explicit ZoomingOut(ZoomedOutLevels& levels) : levels_(levels) {
        const SignalsBlocked blocked(SignalsBlocked::Which::all_but_faults);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // zoomed out as each strip comes
        }
    }
    ~ZoomingOut() { end(); }
    ZoomingOut(const ZoomingOut&) = delete;
    ZoomingOut& operator=(const ZoomingOut&) = delete;

    // False once the levels stopped: their tiles, or the counted strip.
    bool take(const std::shared_ptr<const Strip>& strip) {
        if (!thread_.joinable()) {
            return going_ = going_ && put(*strip);
        }
        {
            const std::lock_guard lock(mutex_);
            if (!going_) {
                return false;
            }
            strips_.push_back(strip);
        }
        changed_.notify_one();
        return true;
    }

    // Once every strip is in: with `whole`, the levels' last rows; whether
    // every row of every level went to its tiles.
    bool finish(bool whole) {
        end();
        return going_ && (!whole || levels_.finish());
    }

  private:
    bool put(const Strip& strip) {
        return levels_.put(
            std::string_view(reinterpret_cast<const char*>(strip.pixels.get()), strip.bytes()));
    }

    void run() {
        for (;;) {
            std::shared_ptr<const Strip> strip;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !strips_.empty() || no_more_; });
                if (strips_.empty()) {
                    return;
                }
                strip = std::move(strips_.front());
                strips_.pop_front();
            }
            if (going_ && !put(*strip)) {
                const std::lock_guard lock(mutex_);
                going_ = false;
                strips_.clear();
            }
        }
    }

    void end() {
        {
            const std::lock_guard lock(mutex_);
            no_more_ = true;
        }
        changed_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    ZoomedOutLevels& levels_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<const Strip>> strips_;
    bool no_more_ = false;
    std::atomic<bool> going_ = true;
    std::thread thread_;
};

// vips' blank tile, white, which a page keeps beside its levels.
Outcome<> write_blank_tile(int page) {
    const std::string white(TILE_SIDE, '\xff');
    const unsigned char* rows[TILE_SIDE] = {};  // NOLINT(*-avoid-c-arrays): libpng's own form
    for (const unsigned char*& row : rows) {
        row = reinterpret_cast<const unsigned char*>(white.data());
    }
    std::string png;
    std::string why;
    if (!encode_tile(rows, true, png, why)) {
        return Refusal{"cannot make a tile: " + why};
    }
    if (!write_new_file(page, in_tiles(BLANK).c_str(), png)) {
        return Refusal{"cannot write the tiles: " + std::string(std::strerror(errno))};
    }
    return {};
}

// What a run of the tiles ends with, the first of these that holds: a signal
// that ends the run, the counted strip's own failed write, the picture's
// refusal, a tile's failure.
Outcome<> tiles_outcome(const ZoomedOutLevels& levels, const Outcome<Streamed>& streamed,
                        bool zoomed_out, const Outcome<>& written) {
    if (Outcome<> stopped = not_stopped("cannot make the tiles"); !stopped) {
        return stopped;
    }
    if (const int failure = levels.counted_failure(); failure != 0) {
        return Refusal{"cannot write the part's strip: " + std::string(std::strerror(failure))};
    }
    if (!streamed) {
        return streamed.error();
    }
    if (!written) {
        return written;
    }
    if (*streamed != Streamed::whole || !zoomed_out) {
        return Refusal{"cannot make the tiles: they stopped"};  // nothing says why: never met
    }
    return {};
}

}  // namespace

std::string tile_options_text() {
    return TILE_OPTIONS;
}

Outcome<PyramidCounts> make_tile_pyramid(const Pictures& pictures, const PyramidPlan& plan,
                                         int page, const std::optional<std::string>& vips) {
    const PyramidShape& shape = plan.shape;
    const std::uint64_t width = pictures.width;
    const std::uint64_t height = pictures.height;
    if (mkdirat(page, TILES, 0777) != 0) {
        return Refusal{"cannot make the tiles: " + std::string(std::strerror(errno))};
    }
    if (Outcome<> made = make_directories(page, shape.zoom, height, shape.first_row); !made) {
        return made.error();
    }
    const unsigned threads = cpus_for_the_run();
    StripBudget native_budget(budget_of(NATIVE_STRIPS, width, threads));
    StripBudget above_budget(budget_of(ABOVE_STRIPS, width, threads));
    TileWriter writer(page, threads, {&native_budget, &above_budget});
    const LevelsAbove above(writer, above_budget, shape.zoom, width, height, shape.first_row);
    ZoomedOutLevels levels(width, height, above.levels(), plan.counted_strip, plan.count);
    const bool zooming = shape.zoom > 0 || plan.counted_strip >= 0 || plan.count;
    std::optional<ZoomingOut> zooming_out;
    if (zooming) {
        zooming_out.emplace(levels);
    }
    LevelTiles native(writer, native_budget, shape.zoom, width, height, shape.first_row,
                      zooming
                          ? LevelTiles::StripTaker([&](const std::shared_ptr<const Strip>& strip) {
                                return zooming_out->take(strip);
                            })
                          : LevelTiles::StripTaker());
    const Outcome<Streamed> streamed = stream_bands(pictures, native, vips);
    const bool whole = streamed && *streamed == Streamed::whole;
    const bool zoomed_out = !zooming_out || zooming_out->finish(whole);
    const Outcome<> written = writer.finish();
    if (Outcome<> ended = tiles_outcome(levels, streamed, zoomed_out, written); !ended) {
        return ended.error();
    }
    if (Outcome<> blank = write_blank_tile(page); !blank) {
        return blank.error();
    }
    return levels.counts();
}

Outcome<PyramidCounts> make_levels_above(const std::vector<int>& strips, std::uint64_t width,
                                         std::uint64_t height, int levels, int page, bool count) {
    if (Outcome<> made = make_directories(page, levels - 1, ZoomedOutLevels::halved(height), 0);
        !made) {
        return made.error();
    }
    const unsigned threads = cpus_for_the_run();
    StripBudget budget(budget_of(ABOVE_STRIPS, width, threads));
    TileWriter writer(page, threads, {&budget});
    const LevelsAbove above(writer, budget, levels, width, height, 0);
    ZoomedOutLevels zoomed_out(width, height, above.levels(), -1, count);
    bool writing = true;
    int read_failure = 0;
    std::string piece(std::size_t{1} << 20, '\0');
    for (const int strip : strips) {
        if (Outcome<> read = read_counted_header(strip, width); !read) {
            return read.error();
        }
        for (ssize_t got = 0; writing && (got = read(strip, piece.data(), piece.size())) != 0;) {
            if (got < 0) {
                if (go_on_after(got)) {
                    continue;
                }
                read_failure = errno;
                writing = false;
                break;
            }
            writing = zoomed_out.put_counted(
                std::string_view(piece.data(), static_cast<std::size_t>(got)));
        }
    }
    writing = writing && zoomed_out.finish();
    const Outcome<> written = writer.finish();
    if (Outcome<> stopped = not_stopped("cannot make the tiles"); !stopped) {
        return stopped.error();
    }
    if (read_failure != 0) {
        return Refusal{"cannot read a part's strip: " + std::string(std::strerror(read_failure))};
    }
    if (!written) {
        return written.error();
    }
    if (!writing) {
        return Refusal{"cannot make the tiles: they stopped"};
    }
    PyramidCounts counts = zoomed_out.counts();
    counts.pop_back();  // the strips' level, which the parts counted
    return counts;
}
