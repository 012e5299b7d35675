/*
 * Chooses the format from the name alone, then looks up the path, and stops at the first failure.
 */
#include "save/resolved_output.h"

Expected<ResolvedOutput> resolve_output(const char* output_path, const char* input_path) {
    Expected<OutputFormat> format = find_output_format(output_path);
    if (!format) {
        return format.error();
    }
    Expected<OutputPath> found = OutputPath::find(output_path);
    if (!found) {
        return found.error();
    }
    OutputPath& path = *found;
    // A name with no file yet has no status to compare with the input.
    if (path.exists()) {
        if (Expected<void> other =
                check_entry_not_input(path.directory(), path.name(), path.status(), input_path);
            !other) {
            return other.error();
        }
    }
    return ResolvedOutput(*format, std::move(path), input_path);
}
