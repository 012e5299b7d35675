#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/refusal.h"
#include "tessera-view/pictures/row_space.h"
#include "tessera-view/pyramid/tile_writer.h"

/// One level of the pyramid on its way to its tiles: its rows, top to bottom,
/// gathered into strips that go to the writer as each fills, and to
/// `also_to`, where given, which may keep them (the levels above are made of
/// the native level's strips).
class LevelTiles : public RowSpace {
  public:
    using StripTaker = std::function<bool(const std::shared_ptr<const Strip>&)>;

    /// Level `zoom`, `width` x `height`, its first row of tiles numbered
    /// `first_row` as the page numbers them.
    LevelTiles(TileWriter& writer, StripBudget& budget, int zoom, std::uint64_t width,
               std::uint64_t height, std::uint64_t first_row, StripTaker also_to = {});

    /// Where the level's next bytes go: the rest of the strip in the making,
    /// a new one first where none is (which may wait for memory); empty once
    /// the run stops, or every row is in.
    std::span<unsigned char> space() override;
    /// `bytes` of `space()` written; false once the run stops.
    bool filled(std::size_t bytes) override;
    /// The same, for one row given whole.
    bool add_row(const unsigned char* row);

  private:
    // A new strip for the rows that come next, once the budget lets it in;
    // none once every row is in, or the run stops.
    Strip* start_strip();
    bool hand_on();

    TileWriter& writer_;
    StripBudget& budget_;
    int zoom_;
    std::uint64_t width_;
    std::uint64_t rows_left_;  // not yet in a strip
    std::uint64_t next_row_;
    StripTaker also_to_;
    std::shared_ptr<Strip> strip_;
    std::size_t strip_filled_ = 0;
};

/// Makes tiles/ZOOM and a directory in it for each of `rows` rows of tiles
/// from `first_row`, in `page`.
Outcome<> make_level_directories(int page, int zoom, std::uint64_t first_row, std::uint64_t rows);
