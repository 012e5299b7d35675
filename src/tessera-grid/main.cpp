#include <cstdlib>
#include <iostream>
#include <new>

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
        std::cerr << line.program_name << ": " << done.error().message << ".\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
