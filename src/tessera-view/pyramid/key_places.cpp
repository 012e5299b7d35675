#include "tessera-view/pyramid/key_places.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <queue>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/descriptor.h"
#include "base/parallel.h"
#include "base/signals.h"
#include "base/whole_io.h"
#include "tessera-view/pyramid/tile_png.h"

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
constexpr int TILE_STEPS = 8;
static_assert(std::uint64_t{1} << TILE_STEPS == TILE_SIZE);

// The cells of a tile, each the index of its color, NONE for a color not asked about.
struct TileCells {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::uint32_t> ids;

    [[nodiscard]] std::uint32_t at(std::uint64_t x, std::uint64_t y) const {
        return ids[static_cast<std::size_t>(y * width + x)];
    }
};

// Hands `found(id, row, first, length)` every run of cells of one color.
template <class Found>
void find_cell_runs(const TileCells& cells, const Found& found) {
    for (std::uint64_t y = 0; y < cells.height; ++y) {
        for (std::uint64_t x = 0; x < cells.width;) {
            const std::uint32_t id = cells.at(x, y);
            const std::uint64_t first = x;
            while (x < cells.width && cells.at(x, y) == id) {
                ++x;
            }
            if (id != NONE) {
                found(id, y, first, x - first);
            }
        }
    }
}

// A grid whose every square holds a set of colors, by their indexes,
// ascending; made a square at a time, in reading order.
class SetGrid {
  public:
    SetGrid(std::uint64_t width, std::uint64_t height) : width_(width), height_(height) {
        starts_.reserve(static_cast<std::size_t>(width * height) + 1);
        starts_.push_back(0);
    }

    void add(std::uint32_t id) { ids_.push_back(id); }
    void end_square() { starts_.push_back(ids_.size()); }

    [[nodiscard]] std::uint64_t width() const { return width_; }
    [[nodiscard]] std::uint64_t height() const { return height_; }
    [[nodiscard]] std::span<const std::uint32_t> at(std::uint64_t x, std::uint64_t y) const {
        const auto square = static_cast<std::size_t>(y * width_ + x);
        return {ids_.data() + starts_[square], starts_[square + 1] - starts_[square]};
    }

    // The squares of 2 x 2 cells, each holding the colors of its up to four.
    static SetGrid of_pairs(const TileCells& cells) {
        SetGrid pairs((cells.width + 1) / 2, (cells.height + 1) / 2);
        pairs.ids_.reserve(static_cast<std::size_t>(pairs.width_ * pairs.height_));
        for (std::uint64_t y = 0; y < pairs.height_; ++y) {
            for (std::uint64_t x = 0; x < pairs.width_; ++x) {
                // Most squares of a map are of one color.
                if (2 * x + 1 < cells.width && 2 * y + 1 < cells.height) {
                    const std::uint32_t id = cells.at(2 * x, 2 * y);
                    if (cells.at(2 * x + 1, 2 * y) == id && cells.at(2 * x, 2 * y + 1) == id &&
                        cells.at(2 * x + 1, 2 * y + 1) == id) {
                        if (id != NONE) {
                            pairs.ids_.push_back(id);
                        }
                        pairs.end_square();
                        continue;
                    }
                }
                const std::size_t start = pairs.ids_.size();
                for (std::uint64_t below = 2 * y; below < std::min(2 * y + 2, cells.height);
                     ++below) {
                    for (std::uint64_t across = 2 * x; across < std::min(2 * x + 2, cells.width);
                         ++across) {
                        const std::uint32_t id = cells.at(across, below);
                        if (id != NONE &&
                            std::find(pairs.ids_.begin() + static_cast<std::ptrdiff_t>(start),
                                      pairs.ids_.end(), id) == pairs.ids_.end()) {
                            pairs.ids_.push_back(id);
                        }
                    }
                }
                std::sort(pairs.ids_.begin() + static_cast<std::ptrdiff_t>(start),
                          pairs.ids_.end());
                pairs.end_square();
            }
        }
        return pairs;
    }

    // The grid of squares twice as large, each holding what its up to four hold.
    [[nodiscard]] SetGrid halved() const {
        SetGrid next((width_ + 1) / 2, (height_ + 1) / 2);
        std::vector<std::uint32_t> held;
        for (std::uint64_t y = 0; y < next.height_; ++y) {
            for (std::uint64_t x = 0; x < next.width_; ++x) {
                if (2 * x + 1 < width_ && 2 * y + 1 < height_) {
                    const std::span<const std::uint32_t> first = at(2 * x, 2 * y);
                    const auto alike = [&](std::uint64_t across, std::uint64_t below) {
                        const std::span<const std::uint32_t> other = at(across, below);
                        return other.size() == 1 && other[0] == first[0];
                    };
                    if (first.size() == 1 && alike(2 * x + 1, 2 * y) && alike(2 * x, 2 * y + 1) &&
                        alike(2 * x + 1, 2 * y + 1)) {
                        next.ids_.push_back(first[0]);
                        next.end_square();
                        continue;
                    }
                }
                held.clear();
                for (std::uint64_t below = 2 * y; below < std::min(2 * y + 2, height_); ++below) {
                    for (std::uint64_t across = 2 * x; across < std::min(2 * x + 2, width_);
                         ++across) {
                        for (const std::uint32_t id : at(across, below)) {
                            if (std::ranges::find(held, id) == held.end()) {
                                held.push_back(id);  // a square holds few
                            }
                        }
                    }
                }
                std::ranges::sort(held);
                next.ids_.insert(next.ids_.end(), held.begin(), held.end());
                next.end_square();
            }
        }
        return next;
    }

  private:
    std::uint64_t width_;
    std::uint64_t height_;
    std::vector<std::size_t> starts_;
    std::vector<std::uint32_t> ids_;
};

// Whether `ids`, from `from` on, holds `id`; `from` moved past what is less.
bool holds(std::span<const std::uint32_t> ids, std::size_t& from, std::uint32_t id) {
    while (from < ids.size() && ids[from] < id) {
        ++from;
    }
    return from < ids.size() && ids[from] == id;
}

// Hands `found(id, row, first, length)` every run of every color in `grid`,
// a run being the squares of a row that hold it, no neighbour beside them
// holding it. `starts` has a place for each index.
template <class Found>
void find_runs(const SetGrid& grid, std::vector<std::uint64_t>& starts, const Found& found) {
    const std::span<const std::uint32_t> none;
    for (std::uint64_t y = 0; y < grid.height(); ++y) {
        for (std::uint64_t x = 0; x < grid.width(); ++x) {
            const std::span<const std::uint32_t> before = x > 0 ? grid.at(x - 1, y) : none;
            const std::span<const std::uint32_t> after =
                x + 1 < grid.width() ? grid.at(x + 1, y) : none;
            std::size_t in_before = 0;
            std::size_t in_after = 0;
            for (const std::uint32_t id : grid.at(x, y)) {
                if (!holds(before, in_before, id)) {
                    starts[id] = x;
                }
                if (!holds(after, in_after, id)) {
                    found(id, y, starts[id], x + 1 - starts[id]);
                }
            }
        }
    }
}

// Hands `found(step, id, row, first, length)` the runs of a tile's cells at
// each step from `finest` to the last inside a tile; gives the one square of
// the tile as a whole, the colors it holds.
template <class Found>
SetGrid tile_runs(const TileCells& cells, int finest, std::vector<std::uint64_t>& starts,
                  const Found& found) {
    if (finest == 0) {
        find_cell_runs(cells, [&](std::uint32_t id, std::uint64_t row, std::uint64_t first,
                                  std::uint64_t length) { found(0, id, row, first, length); });
    }
    SetGrid squares = SetGrid::of_pairs(cells);
    for (int step = 1; step < TILE_STEPS; ++step) {
        if (step >= finest) {
            find_runs(squares, starts,
                      [&](std::uint32_t id, std::uint64_t row, std::uint64_t first,
                          std::uint64_t length) { found(step, id, row, first, length); });
        }
        squares = squares.halved();
    }
    return squares;
}

struct Run {
    std::uint32_t id = 0;
    std::uint64_t row = 0;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// The picture's native tiles, each read back and its cells' colors found.
class NativeTiles {
  public:
    NativeTiles(int level, const PyramidShape& shape, std::uint64_t width, std::uint64_t height,
                const std::vector<std::uint32_t>& colors)
        : level_(level), shape_(shape), width_(width), height_(height) {
        for (std::size_t at = 0; at < colors.size(); ++at) {
            ids_.emplace(colors[at], static_cast<std::uint32_t>(at));
        }
    }

    [[nodiscard]] const PyramidShape& shape() const { return shape_; }

    // The cells of the tile at `row`, `column`; false with why in `failure`.
    bool read(std::uint64_t row, std::uint64_t column, TileCells& cells,
              std::string& failure) const {
        thread_local std::string png;
        thread_local std::string pixels;
        const std::string name = std::to_string(row) + "/" + std::to_string(column) + ".png";
        const Descriptor tile(openat(level_, name.c_str(), O_RDONLY | O_CLOEXEC));
        png.clear();
        if (tile.get() < 0 || !read_all(tile.get(), png)) {
            failure = "cannot read " + name + ": " + std::strerror(errno);
            return false;
        }
        std::string why;
        if (!decode_tile(png, pixels, why)) {
            failure = "cannot read " + name + ": " + why;
            return false;
        }
        cells.width = std::min<std::uint64_t>(TILE_SIZE, width_ - column * TILE_SIZE);
        cells.height = std::min<std::uint64_t>(TILE_SIZE, height_ - row * TILE_SIZE);
        cells.ids.resize(static_cast<std::size_t>(cells.width * cells.height));
        std::uint32_t last_color = NONE;
        std::uint32_t last_id = NONE;
        std::uint32_t* id = cells.ids.data();
        for (std::uint64_t y = 0; y < cells.height; ++y) {
            const auto* pixel =
                reinterpret_cast<const unsigned char*>(pixels.data()) + y * TILE_SIZE * 3;
            for (std::uint64_t x = 0; x < cells.width; ++x, pixel += 3) {
                const auto color =
                    static_cast<std::uint32_t>(pixel[0] << 16 | pixel[1] << 8 | pixel[2]);
                if (color != last_color) {
                    const auto found = ids_.find(color);
                    last_color = color;
                    last_id = found == ids_.end() ? NONE : found->second;
                }
                *id++ = last_id;
            }
        }
        return true;
    }

    // `work(row, column, failure)` for every tile, on every processor, until
    // one fails (its failure given) or a signal ends the run.
    template <class Work>
    [[nodiscard]] Outcome<> each(const Work& work) const {
        const std::uint64_t tiles = shape_.rows * shape_.columns;
        std::atomic<std::uint64_t> next{0};
        std::mutex failure_lock;
        std::string failure;
        run_parts(static_cast<unsigned>(std::min<std::uint64_t>(usable_cpus(), tiles)),
                  [&](unsigned part) {
                      std::string failed;
                      for (std::uint64_t tile = next++; tile < tiles && ending_signal() == 0;
                           tile = next++) {
                          if (!work(part, tile / shape_.columns, tile % shape_.columns, failed)) {
                              const std::lock_guard lock(failure_lock);
                              failure = failed;
                              next = tiles;
                          }
                      }
                  });
        if (!failure.empty()) {
            return Refusal{"cannot find where the keys are: " + failure};
        }
        return not_stopped("cannot find where the keys are");
    }

  private:
    int level_;
    PyramidShape shape_;
    std::uint64_t width_;
    std::uint64_t height_;
    std::unordered_map<std::uint32_t, std::uint32_t> ids_;
};

// How many runs each color has at each step, `steps` a color: at the steps
// inside a tile summed over the tiles (a run that crosses from one tile to
// the next counted in each), and above, over the grid of tiles.
struct RunCounts {
    int steps = 0;
    std::vector<std::uint64_t> runs;  // color by color

    [[nodiscard]] std::uint64_t of(std::size_t id, int step) const {
        return runs[id * static_cast<std::size_t>(steps) + static_cast<std::size_t>(step)];
    }
};

// The step each color is given: the finest at which all together take at most
// `most_runs`, the color with the most runs made coarser first.
std::vector<int> chosen_steps(const RunCounts& counts, std::size_t colors, std::size_t most_runs) {
    std::vector<int> steps(colors, 0);
    std::priority_queue<std::pair<std::uint64_t, std::size_t>> largest;
    std::uint64_t total = 0;
    for (std::size_t id = 0; id < colors; ++id) {
        total += counts.of(id, 0);
        largest.emplace(counts.of(id, 0), id);
    }
    while (total > most_runs && !largest.empty()) {
        const auto [runs, id] = largest.top();
        largest.pop();
        if (steps[id] + 1 >= counts.steps) {
            continue;  // as coarse as a grid can be
        }
        ++steps[id];
        total = total - runs + counts.of(id, steps[id]);
        largest.emplace(counts.of(id, steps[id]), id);
    }
    return steps;
}

constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void append_number(std::string& text, std::uint64_t number) {
    for (; number >= 32; number >>= 5) {
        text += DIGITS[32 + (number & 31)];
    }
    text += DIGITS[number];
}

// The runs of each color, those of one color adjacent in a row (a tile's
// edge between them) made one.
std::vector<KeyPlaces> places_of(std::vector<Run> runs, const std::vector<int>& steps) {
    std::ranges::sort(runs, [](const Run& a, const Run& b) {
        return std::tie(a.id, a.row, a.first) < std::tie(b.id, b.row, b.first);
    });
    std::vector<KeyPlaces> places(steps.size());
    for (std::size_t id = 0; id < steps.size(); ++id) {
        places[id].step = steps[id];
    }
    for (std::size_t at = 0; at < runs.size();) {
        KeyPlaces& place = places[runs[at].id];
        std::uint64_t row = 0;
        std::uint64_t end = 0;
        const std::uint32_t id = runs[at].id;
        for (; at < runs.size() && runs[at].id == id;) {
            Run run = runs[at++];
            while (at < runs.size() && runs[at].id == id && runs[at].row == run.row &&
                   runs[at].first == run.first + run.length) {
                run.length += runs[at++].length;
            }
            append_number(place.runs, run.row - row);
            append_number(place.runs, run.row == row ? run.first - end : run.first);
            append_number(place.runs, run.length - 1);
            row = run.row;
            end = run.first + run.length;
            ++place.count;
        }
    }
    return places;
}

}  // namespace

Outcome<std::vector<KeyPlaces>> find_places(int page, const PyramidShape& shape,
                                            std::uint64_t width, std::uint64_t height,
                                            const std::vector<std::uint32_t>& colors,
                                            std::size_t most_runs) {
    const Descriptor level_fd(
        openat(page, level_directory(shape.zoom).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (level_fd.get() < 0) {
        return Refusal{"cannot open the tiles: " + std::string(std::strerror(errno))};
    }
    const NativeTiles tiles(level_fd.get(), shape, width, height, colors);
    const std::size_t count = colors.size();
    const unsigned threads =
        static_cast<unsigned>(std::min<std::uint64_t>(usable_cpus(), shape.rows * shape.columns));

    std::vector<std::vector<std::uint64_t>> starts_of(threads, std::vector<std::uint64_t>(count));
    std::vector<TileCells> cells_of(threads);
    // Each tile's runs counted at the steps inside it, and what it holds.
    std::vector<std::vector<std::uint64_t>> inside(
        threads, std::vector<std::uint64_t>(count * TILE_STEPS, 0));
    std::vector<std::vector<std::uint32_t>> held(shape.rows * shape.columns);
    Outcome<> counted = tiles.each([&](unsigned part, std::uint64_t row, std::uint64_t column,
                                       std::string& failure) {
        std::vector<std::uint64_t>& tile_starts = starts_of[part];
        TileCells& cells = cells_of[part];
        if (!tiles.read(row, column, cells, failure)) {
            return false;
        }
        std::vector<std::uint64_t>& runs = inside[part];
        const SetGrid whole =
            tile_runs(cells, 0, tile_starts,
                      [&](int step, std::uint32_t id, std::uint64_t, std::uint64_t, std::uint64_t) {
                          ++runs[std::size_t{id} * TILE_STEPS + static_cast<std::size_t>(step)];
                      });
        const std::span<const std::uint32_t> all = whole.at(0, 0);
        held[row * shape.columns + column].assign(all.begin(), all.end());
        return true;
    });
    if (!counted) {
        return counted.error();
    }

    // The grid of tiles, and each step above it until one square is the picture.
    std::vector<SetGrid> above;
    above.emplace_back(shape.columns, shape.rows);
    for (const std::vector<std::uint32_t>& tile : held) {
        for (const std::uint32_t id : tile) {
            above.back().add(id);
        }
        above.back().end_square();
    }
    while (above.back().width() > 1 || above.back().height() > 1) {
        above.push_back(above.back().halved());
    }
    RunCounts counts{TILE_STEPS + static_cast<int>(above.size()), {}};
    counts.runs.assign(count * static_cast<std::size_t>(counts.steps), 0);
    std::vector<std::uint64_t> starts(count);
    for (std::size_t id = 0; id < count; ++id) {
        for (int step = 0; step < TILE_STEPS; ++step) {
            for (const std::vector<std::uint64_t>& runs : inside) {
                counts.runs[id * static_cast<std::size_t>(counts.steps) +
                            static_cast<std::size_t>(step)] +=
                    runs[id * TILE_STEPS + static_cast<std::size_t>(step)];
            }
        }
    }
    for (std::size_t at = 0; at < above.size(); ++at) {
        find_runs(above[at], starts,
                  [&](std::uint32_t id, std::uint64_t, std::uint64_t, std::uint64_t) {
                      ++counts.runs[id * static_cast<std::size_t>(counts.steps) + TILE_STEPS + at];
                  });
    }
    const std::vector<int> steps = chosen_steps(counts, count, most_runs);

    // The runs themselves: those of the grids above the tiles, and where a
    // color is finer, of the tiles that hold it, read again.
    std::vector<Run> runs;
    for (std::size_t at = 0; at < above.size(); ++at) {
        find_runs(
            above[at], starts,
            [&](std::uint32_t id, std::uint64_t row, std::uint64_t first, std::uint64_t length) {
                if (steps[id] == TILE_STEPS + static_cast<int>(at)) {
                    runs.push_back({id, row, first, length});
                }
            });
    }
    std::vector<std::vector<Run>> found(threads);
    Outcome<> read = tiles.each(
        [&](unsigned part, std::uint64_t row, std::uint64_t column, std::string& failure) {
            int finest = TILE_STEPS;
            for (const std::uint32_t id : held[row * shape.columns + column]) {
                finest = std::min(finest, steps[id]);
            }
            if (finest == TILE_STEPS) {
                return true;
            }
            std::vector<std::uint64_t>& tile_starts = starts_of[part];
            TileCells& cells = cells_of[part];
            if (!tiles.read(row, column, cells, failure)) {
                return false;
            }
            (void)tile_runs(
                cells, finest, tile_starts,
                [&](int step, std::uint32_t id, std::uint64_t y, std::uint64_t first,
                    std::uint64_t length) {
                    if (steps[id] == step) {
                        const std::uint64_t side = TILE_SIZE >> step;
                        found[part].push_back({id, row * side + y, column * side + first, length});
                    }
                });
            return true;
        });
    if (!read) {
        return read.error();
    }
    for (std::vector<Run>& part : found) {
        runs.insert(runs.end(), part.begin(), part.end());
    }
    return places_of(std::move(runs), steps);
}
