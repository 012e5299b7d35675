#pragma once

#include <string>

#include "base/expected.h"
#include "save/output_format.h"
#include "save/output_path.h"

/// The output as the checks before the input is read find it, once: the
/// format its name selects, and the directory it goes into, held open with
/// the name in it until the rename that ends the save. Nothing looks the name
/// up again, so no link made during the run can turn the save elsewhere.
class ResolvedOutput {
  public:
    [[nodiscard]] const OutputFormat& format() const { return format_; }
    [[nodiscard]] const OutputPath& path() const { return path_; }
    /// The input, which the name must still not be at the rename.
    [[nodiscard]] const std::string& input_path() const { return input_path_; }

  private:
    friend Expected<ResolvedOutput> resolve_output(const char* output_path, const char* input_path);
    ResolvedOutput(OutputFormat format, OutputPath path, std::string input_path)
        : format_(format), path_(std::move(path)), input_path_(std::move(input_path)) {}

    OutputFormat format_;
    OutputPath path_;
    std::string input_path_;
};

/// Whether a picture of `input_path` could be saved to `output_path`, as far
/// as shows before one is drawn: its extension selects a format that
/// FreeImage writes at 24 bits, and the path may hold a new regular file
/// (`OutputPath::find_apart_from`) that is not the input.
Expected<ResolvedOutput> resolve_output(const char* output_path, const char* input_path);
