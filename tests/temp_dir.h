#pragma once

#include <cstdlib>  // mkdtemp, which glibc declares there too
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

/// A name for mkstemp or mkdtemp in the temporary directory (TMPDIR, as the
/// tests are told it, else /tmp): `stem` and six letters to be chosen.
inline std::string temp_template(const std::string& stem) {
    return (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
}

/// A new directory of the test's own, there, removed with everything in it
/// when the test is done with it. Empty if it could not be made.
class TempDir {
  public:
    explicit TempDir(const std::string& stem) {
        std::string name = temp_template(stem);
        if (mkdtemp(name.data()) != nullptr) {
            path_ = name;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    /// Gives the directory up: it is no longer removed (to keep a failed test's files).
    std::filesystem::path keep() { return std::exchange(path_, {}); }

  private:
    std::filesystem::path path_;
};
