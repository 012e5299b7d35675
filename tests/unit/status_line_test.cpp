#include <gtest/gtest.h>

#include <string>

#include "cli/status_line.h"

namespace {

using Phase = Progress::Phase;

TEST(StatusText, SaysThePhaseTheShareOrTheAmountAndTheTime) {
    struct Case {
        Phase phase;
        std::uint64_t done;
        std::uint64_t total;
        double seconds;
        double phase_seconds;
        unsigned columns;
        std::string text;
    };
    const Case cases[] = {
        // A known whole: a bar as wide as fits, up to 30; the time left once it can be told.
        {Phase::counting, 25, 100, 0.6, 0.6, 80,
         "counting [#######.......................]  25%  0.6 s"},
        {Phase::drawing, 50, 100, 3.0, 2.0, 80,
         "drawing [###############...............]  50%  3.0 s, about 2.0 s left"},
        {Phase::drawing, 100, 100, 3.0, 2.0, 80,
         "drawing [#############################.]  99%  3.0 s"},
        // Narrow terminals: the time left goes first, then the bar, then the end of the line.
        {Phase::drawing, 50, 100, 3.0, 2.0, 40, "drawing [########.........]  50%  3.0 s"},
        {Phase::drawing, 50, 100, 3.0, 2.0, 30, "drawing  50%  3.0 s"},
        {Phase::drawing, 50, 100, 3.0, 2.0, 10, "drawing  "},
        // The whole not known: the amount done.
        {Phase::saving, 41200000, 0, 75.0, 70.0, 80, "saving PNG  41.2 MB  1 min 15 s"},
        {Phase::saving, 0, 0, 0.6, 0.1, 80, "saving PNG  0.6 s"},  // no byte handed over yet
        {Phase::reading, 999, 0, 0.5, 0.5, 80, "reading  999 bytes  0.5 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text =
            status_text(c.phase, "PNG", c.done, c.total, c.seconds, c.phase_seconds, c.columns);
        EXPECT_EQ(text, c.text);
        EXPECT_LT(text.size(), c.columns);
    }
}

}  // namespace
