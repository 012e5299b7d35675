#pragma once

#include <filesystem>
#include <string>

/// A name for mkstemp or mkdtemp in the temporary directory (TMPDIR, as the
/// tests are told it, else /tmp): `stem` and six letters to be chosen.
inline std::string temp_template(const std::string& stem) {
    return (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
}
