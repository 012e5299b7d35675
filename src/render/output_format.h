#pragma once

#include <string>

/// Why the extension of `output_path` selects no format that FreeImage can
/// write a 24-bit picture in, ending with the extensions that would work;
/// empty when it selects one. The list comes from the library, as it stands.
std::string why_format_cannot_be_written(const char* output_path);
