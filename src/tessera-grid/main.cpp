#include <cstdlib>
#include <new>

#include "base/companion_line.h"
#include "base/signals.h"
#include "tessera-grid/grid_command_line.h"
#include "tessera-grid/grid_run.h"

int main(int argc, char* argv[]) {
    catch_ending_signals(OnEndingSignal::end_at_once);
    const GridCommandLine line = parse_grid_command_line(argc, argv);
    Outcome<> done = Refusal{"out of memory"};
    try {
        done = run_grid(line);
    } catch (const std::bad_alloc&) {
        // `done` says so
    }
    if (!done) {
        tell(line.program_name, done.error().message);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
