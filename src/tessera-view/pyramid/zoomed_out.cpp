#include "tessera-view/pyramid/zoomed_out.h"

#include <utility>

#include "base/whole_io.h"
#include "tessera-view/pyramid/counted_strip.h"

namespace {

constexpr std::size_t FLUSH_BYTES = 1 << 16;

// Hands a row's pixels to a tally a run of one color at a time, the run kept
// where the loop keeps its own values: a map of classes is mostly runs.
class RunCounter {
  public:
    explicit RunCounter(PixelTally& tally) : tally_(tally) {}
    RunCounter(const RunCounter&) = delete;
    RunCounter& operator=(const RunCounter&) = delete;
    ~RunCounter() {
        if (run_ > 0) {
            tally_.add(color_, run_);
        }
    }

    void add(std::uint32_t color) {
        if (color != color_ && run_ > 0) {
            tally_.add(color_, run_);
            run_ = 0;
        }
        color_ = color;
        ++run_;
    }

  private:
    PixelTally& tally_;
    std::uint32_t color_ = 0;
    std::uint64_t run_ = 0;
};

}  // namespace

ZoomedOutLevels::ZoomedOutLevels(std::uint64_t width, std::uint64_t height,
                                 std::vector<LevelTiles*> outputs, int counted, bool count)
    : width_(width), levels_(outputs.size()), count_(count) {
    for (std::size_t index = 0; index < levels_.size(); ++index) {
        Level& level = levels_[index];
        width = halved(width);
        height = halved(height);
        level.width = width;
        level.tiles = outputs[index];
        level.out.reserve(static_cast<std::size_t>(width) * 3);
    }
    counted_.output = counted;
    if (counted >= 0) {
        counted_.out = counted_header(width, height);
    }
}

bool ZoomedOutLevels::put(std::string_view pixels) {
    return take(pixels, 3);
}

bool ZoomedOutLevels::put_counted(std::string_view pixels) {
    return take(pixels, COUNTED_PIXEL_BYTES);
}

bool ZoomedOutLevels::take(std::string_view pixels, std::size_t pixel_bytes) {
    const std::size_t row_bytes = static_cast<std::size_t>(width_) * pixel_bytes;
    while (writing_ && !pixels.empty()) {
        const std::size_t taken = std::min(pixels.size(), row_bytes - partial_.size());
        partial_.append(pixels.substr(0, taken));
        pixels.remove_prefix(taken);
        if (partial_.size() < row_bytes) {
            break;
        }
        Row row(width_);
        const auto* bytes = reinterpret_cast<const unsigned char*>(partial_.data());
        // A counted strip's pixels were counted where the strip was made.
        const bool counting = count_ && pixel_bytes != COUNTED_PIXEL_BYTES;
        RunCounter counter(given_);
        for (Pixel& pixel : row) {
            pixel.color = counted_pixel_color(bytes);  // its first 3 bytes are a PPM's too
            pixel.count = pixel_bytes == COUNTED_PIXEL_BYTES ? counted_pixel_count(bytes) : 1;
            if (counting) {
                counter.add(pixel.color);
            }
            bytes += pixel_bytes;
        }
        partial_.clear();
        if (!levels_.empty()) {
            writing_ = take_row(0, std::move(row));
        } else if (counted_.output >= 0) {
            writing_ = write_counted(row);
        }
    }
    return writing_;
}

bool ZoomedOutLevels::write_counted(const Row& row) {
    for (const Pixel& pixel : row) {
        append_counted_pixel(counted_.out, pixel.color, static_cast<std::uint32_t>(pixel.count));
    }
    return flush_counted(false);
}

bool ZoomedOutLevels::flush_counted(bool all) {
    const bool due = counted_.out.size() >= FLUSH_BYTES || (all && !counted_.out.empty());
    if (!due) {
        return true;
    }
    const bool written = write_all(counted_.output, counted_.out);
    counted_.out.clear();
    if (!written) {
        counted_failure_ = errno;
    }
    return written;
}

bool ZoomedOutLevels::finish() {
    // A level of an odd height ends in a row without its pair.
    for (std::size_t index = 0; writing_ && index < levels_.size(); ++index) {
        if (levels_[index].has_pending) {
            levels_[index].has_pending = false;
            writing_ = emit(index, nullptr);
        }
    }
    if (counted_.output >= 0) {
        writing_ = writing_ && flush_counted(true);
    }
    return writing_;
}

bool ZoomedOutLevels::take_row(std::size_t index, Row&& below) {
    Level& level = levels_[index];
    if (!level.has_pending) {
        level.pending = std::move(below);
        level.has_pending = true;
        return true;
    }
    level.has_pending = false;
    return emit(index, &below);
}

// Makes level `index`'s row from its pending row and the one below it (none
// at the end of a level of an odd height), writes it and hands it up.
bool ZoomedOutLevels::emit(std::size_t index, const Row* bottom) {
    Level& level = levels_[index];
    const Row& top = level.pending;
    Row row(level.width);
    RunCounter counter(level.counts);
    for (std::uint64_t x = 0; x < level.width; ++x) {
        const std::uint64_t left = 2 * x;
        Pixel four[4];
        int n = 0;
        four[n++] = top[left];
        if (left + 1 < top.size()) {
            four[n++] = top[left + 1];
        }
        if (bottom != nullptr) {
            four[n++] = (*bottom)[left];
            if (left + 1 < bottom->size()) {
                four[n++] = (*bottom)[left + 1];
            }
        }
        Pixel best;
        for (int i = 0; i < n; ++i) {
            std::uint64_t sum = 0;
            for (int j = 0; j < n; ++j) {
                sum += four[j].color == four[i].color ? four[j].count : 0;
            }
            if (sum > best.count) {  // a tie keeps the first
                best = {four[i].color, sum};
            }
        }
        row[x] = best;
        if (count_) {
            counter.add(best.color);
        }
        level.out += {static_cast<char>(best.color >> 16), static_cast<char>(best.color >> 8),
                      static_cast<char>(best.color)};
    }
    const bool added =
        level.tiles->add_row(reinterpret_cast<const unsigned char*>(level.out.data()));
    level.out.clear();
    if (!added) {
        return false;
    }
    if (index + 1 >= levels_.size()) {
        return counted_.output < 0 || write_counted(row);
    }
    return take_row(index + 1, std::move(row));
}

PyramidCounts ZoomedOutLevels::counts() {
    PyramidCounts counts;
    for (std::size_t at = levels_.size(); at-- > 0;) {  // the highest level first
        counts.push_back(levels_[at].counts.flushed());
    }
    counts.push_back(given_.flushed());
    return counts;
}
