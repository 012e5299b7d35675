#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/refusal.h"

/// How many bytes of strips may be held at once, whoever holds them: a maker
/// of strips waits until enough are let go, so that a page of any size needs
/// a bound of memory. Any one strip is let in while no other is held.
class StripBudget {
  public:
    explicit StripBudget(std::size_t most) : most_(most) {}

    /// Waits until `bytes` more may be held; false once the run stops (a
    /// signal that ends it, or `stop`), with nothing taken.
    bool take(std::size_t bytes);
    void give_back(std::size_t bytes);
    /// Ends every wait, now and later: the run goes no further.
    void stop();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t most_;
    std::size_t held_ = 0;
    bool stopped_ = false;
};

/// 256 rows of a level (fewer at its foot), across it, 3 bytes a pixel: what
/// one row of its tiles is cut from. Its bytes count in its budget while it lives.
struct Strip {
    Strip(StripBudget& budget, int zoom, std::uint64_t tile_row, std::uint64_t width,
          std::uint32_t rows);
    ~Strip();
    Strip(const Strip&) = delete;
    Strip& operator=(const Strip&) = delete;

    [[nodiscard]] std::size_t bytes() const { return static_cast<std::size_t>(width) * 3 * rows; }

    StripBudget& budget;
    int zoom;
    std::uint64_t tile_row;  // as the page numbers its rows of tiles
    std::uint64_t width;
    std::uint32_t rows;
    std::unique_ptr<unsigned char[]> pixels;  // NOLINT(*-avoid-c-arrays): filled before it is read
};

/// Cuts strips into tiles and writes each as `tiles/ZOOM/ROW/COLUMN.png` in
/// the directory `page`, whose rows' directories are there already, on
/// threads of its own: as many as asked for, or fewer where no more can be
/// started (none: the caller's thread encodes each strip as it is handed in).
/// The first failure stops the rest, and is the one told; it stops `budgets`
/// too, so that no maker of strips waits on tiles that will not be made.
class TileWriter {
  public:
    TileWriter(int page, unsigned threads, std::vector<StripBudget*> budgets);
    ~TileWriter();
    TileWriter(const TileWriter&) = delete;
    TileWriter& operator=(const TileWriter&) = delete;

    /// Hands on a strip, whole; false once a tile failed or the run stops.
    bool write(std::shared_ptr<const Strip> strip);
    /// Once every strip is handed on: waits for the tiles, and ends the threads.
    Outcome<> finish();
    /// Whether the writer has stopped on a failure of its own.
    [[nodiscard]] bool failed() const;

  private:
    // Some tiles of one strip: its columns [first, end).
    struct Job {
        std::shared_ptr<const Strip> strip;
        std::uint64_t first = 0;
        std::uint64_t end = 0;
    };
    void work();
    void encode(const Job& job, std::vector<unsigned char>& padded, std::string& png);
    void fail(Refusal why);
    void end_threads();

    int page_;
    std::vector<StripBudget*> budgets_;
    mutable std::mutex mutex_;
    std::condition_variable jobs_changed_;
    std::deque<Job> jobs_;
    bool no_more_ = false;
    std::optional<Refusal> failure_;
    std::vector<std::thread> threads_;
};
