#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/companion_line.h"
#include "base/shown_text.h"
#include "base/signals.h"
#include "base/standard_output.h"
#include "tessera-view/view_command_line.h"
#include "tessera-view/view_run.h"

int main(int argc, char* argv[]) {
    // A reader that stops, vips or standard output's, is told as EPIPE.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // What a run makes on the way is a directory of thousands of files: only
    // the run itself can remove it.
    catch_ending_signals(OnEndingSignal::unwind);
    const ViewCommandLine line = parse_view_command_line(argc, argv);
    Outcome<std::string> page = Refusal{"out of memory"};
    try {
        page = run_view(line);
    } catch (const std::bad_alloc&) {
        // `page` says so
    }
    // Whatever was made on the way is gone by now.
    if (ending_signal() != 0) {
        end_by_ending_signal();
    }
    if (!page) {
        tell(line.program_name, page.error().message);
        return EXIT_FAILURE;
    }
    // The page's path, for a script to open; a name shown as a message shows it.
    StandardOutput standard_output;
    standard_output.stream() << shown_text(*page) << '\n';
    if (const Expected<void> written = standard_output.check(); !written) {
        tell(line.program_name, cannot_write_standard_output(written.error().reason));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
