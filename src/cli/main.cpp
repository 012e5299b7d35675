#include <FreeImage.h>

#include <cstdlib>
#include <iostream>
#include <new>

#include "base/expected.h"
#include "base/signals.h"
#include "cli/command_line.h"
#include "cli/failure_message.h"
#include "cli/run.h"

int main(int argc, char* argv[]) {
    FreeImage_Initialise(TRUE);
    catch_ending_signals(OnEndingSignal::end_at_once);
    CommandLine command_line;
    parse_command_line(argc, argv, command_line);

    // Every step hands up what failed, and the first failure is told here alone.
    Expected<void> done = Failure::out_of_memory();
    try {
        done = run(command_line);
    } catch (const std::bad_alloc&) {
        // an allocation no step could name: `done` says so
    }
    if (!done) {
        std::cerr << failure_message(done.error(), command_line);
    }
    FreeImage_DeInitialise();
    return done ? EXIT_SUCCESS : EXIT_FAILURE;
}
