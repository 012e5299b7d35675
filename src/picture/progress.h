#pragma once

#include <atomic>
#include <cstdint>

/// What the drawing finds of a grid's shape, for a terminal to be told after
/// the save where the picture is likely not the one meant (a grid with other
/// separators, a comma at every line's end). Each flag, once set, stays set.
struct GridShape {
    bool width_line_ends_in_comma = false;        // set before the drawing starts
    bool width_line_past_one_byte = false;        // so is this: more than one byte before its end
    bool ends_in_line_feed = false;               // set once the input is read
    std::atomic<bool> separator_in_cell{false};   // width 1: ';', tab or space in a cell
    std::atomic<bool> last_column_filled{false};  // a non-empty cell at x = width - 1
    std::atomic<bool> empty_cell_inside{false};   // an empty cell at x < width - 1
                                                  // of a row that is not blank
    std::atomic<std::uint64_t> blank_rows{0};     // rows of one empty cell
};

/// Where a run is, for a status line to show: written by the reading, drawing
/// and saving loops (any thread, relaxed), read by the reporter. The loops are
/// handed its counters only when a line is shown, so a run without one counts
/// nothing on its hot paths.
struct Progress {
    enum class Phase : std::uint8_t { starting, counting, reading, drawing, saving };

    std::atomic<Phase> phase{Phase::starting};
    std::atomic<std::uint64_t> done{0};      // bytes counted or read, or bytes saved
    std::atomic<std::uint64_t> total{0};     // of the same, or rows when drawing; 0: not known
    std::atomic<std::uint64_t> rows{0};      // rows drawn
    std::atomic<const char*> format{""};     // FreeImage's name of the format being saved
    std::atomic<bool> matched{false};        // some cell matched a rule other than the default
    std::atomic<std::uint64_t> rows_cut{0};  // rows with a non-empty cell past the width
    GridShape shape;

    /// Starts `next`, with `whole` units to do (0: not known).
    void begin(Phase next, std::uint64_t whole = 0) {
        done.store(0, std::memory_order_relaxed);
        total.store(whole, std::memory_order_relaxed);
        phase.store(next, std::memory_order_release);
    }

    void add(std::uint64_t units) { done.fetch_add(units, std::memory_order_relaxed); }
};
