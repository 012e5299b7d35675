#include "save/resolved_output.h"

Expected<ResolvedOutput> resolve_output(const char* output_path, const char* input_path) {
    Expected<OutputFormat> format = find_output_format(output_path);
    if (!format) {
        return format.error();
    }
    Expected<OutputPath> found = OutputPath::find_apart_from(output_path, input_path);
    if (!found) {
        return found.error();
    }
    return ResolvedOutput(*format, std::move(*found), input_path);
}
