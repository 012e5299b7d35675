#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessera-view/pyramid/color_counts.h"
#include "tessera-view/pyramid/level_tiles.h"

/// The levels of the pyramid above the native one, made from the picture's
/// pixels as they stream by: each pixel of a level has the color that most of
/// the picture's cells it stands for hold, counted through the levels. A pixel
/// carries how many cells its color stands for (1 at the native level), and a
/// pixel of the next level takes, of its 2 x 2, the color whose counts sum
/// highest (ties: the first in reading order, top-left first), carrying that
/// sum; a level is half the one below, rounded up. So a level holds only
/// colors of the picture, and a striped map looks like itself zoomed out,
/// where sampling one pixel in four would turn a column in every four into
/// the whole picture or none of it.
class ZoomedOutLevels {
  public:
    /// Levels 1 to `outputs.size()` above the native `width` x `height`, each
    /// row handed to its level's tiles; and to `counted`, when given, the last
    /// of them (the native level where there is none) as a counted strip, for
    /// levels above it to be made from. With `count`, the pixels of each level
    /// are counted by color.
    ZoomedOutLevels(std::uint64_t width, std::uint64_t height, std::vector<LevelTiles*> outputs,
                    int counted = -1, bool count = true);

    /// The native pixels that come next, 3 bytes each, rows top to bottom, in
    /// pieces of any size; false once the tiles stopped (a failure, or a
    /// signal), or the counted strip could not be written.
    bool put(std::string_view pixels);
    /// The same for native pixels that carry their counts, as a counted strip
    /// holds them after its header.
    bool put_counted(std::string_view pixels);

    /// After the last pixel: the last rows of every level; false as `put`.
    bool finish();

    /// Why the counted strip could not be written (errno), where it could
    /// not: a failure of this run's own write, not of a level's reader.
    [[nodiscard]] int counted_failure() const { return counted_failure_; }

    /// How many pixels of each color the levels hold, the highest first and
    /// the one given last; that one is counted only as `put` is given it, a
    /// counted strip's pixels being counted where the strip was made.
    [[nodiscard]] PyramidCounts counts();

    /// A level's side, from the one `times` below: half, rounded up, each time.
    static std::uint64_t halved(std::uint64_t side, int times = 1) {
        for (int step = 0; step < times; ++step) {
            side = (side + 1) / 2;
        }
        return side;
    }

  private:
    struct Pixel {
        std::uint32_t color = 0;
        std::uint64_t count = 0;
    };
    using Row = std::vector<Pixel>;

    // Of one level above the native: the first row of a pair, while the
    // second is awaited, and its row's bytes on their way out.
    struct Level {
        std::uint64_t width = 0;
        Row pending;
        bool has_pending = false;
        LevelTiles* tiles = nullptr;
        std::string out;
        PixelTally counts;
    };
    // The counted strip, its bytes on their way out.
    struct Counted {
        int output = -1;
        std::string out;
    };

    // `below` is row of level `index - 1` (the native level for 0); its pair,
    // when complete, makes a row of level `index`.
    bool take(std::string_view pixels, std::size_t pixel_bytes);
    bool take_row(std::size_t index, Row&& below);
    // Appends `row` to the counted strip, and writes it out when due.
    bool write_counted(const Row& row);
    bool flush_counted(bool all);
    bool emit(std::size_t index, const Row* bottom);

    std::uint64_t width_;
    std::vector<Level> levels_;
    std::string partial_;  // the native row so far
    Counted counted_;      // its output -1 where no counted strip is asked for
    PixelTally given_;     // of the level given
    bool writing_ = true;
    int counted_failure_ = 0;
    bool count_;
};
