#pragma once

#include <cstdio>
#include <string>

/// A new version of a file, written beside it and put in its place only when
/// whole. Until `commit` succeeds the file the path names keeps its bytes, or
/// stays absent; an uncommitted temporary file is removed on destruction.
///
/// A symlinked path is followed, so the link's target is what gets replaced.
/// A replaced file keeps its mode; a new one gets 0666 minus the umask. A path
/// naming something other than a regular file (a FIFO, a device) is written in
/// place, as nothing could take its place.
class ReplacementFile {
  public:
    explicit ReplacementFile(std::string path);
    ~ReplacementFile();

    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    /// The stream to write the new contents to; null if it could not be made.
    [[nodiscard]] std::FILE* stream() const { return stream_; }

    /// Whether the path is written in place, as nothing could take its place.
    [[nodiscard]] bool writes_in_place() const { return temporary_.empty(); }

    /// Finishes the writing and puts the file in place. False if any of that failed.
    bool commit();

    /// Why creating or committing failed, in the system's words.
    [[nodiscard]] const std::string& failure() const { return failure_; }

  private:
    bool fail(const char* what);
    void remove_temporary();

    std::string target_;     // the path with its symlinks resolved
    std::string temporary_;  // empty when writing in place
    std::FILE* stream_ = nullptr;
    std::string failure_;
};

/// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary file of
/// a replacement under way before they end the process with their default
/// action. A signal that the process was started ignoring stays ignored.
void remove_temporary_files_on_signals();

/// Why a new version of the file at `path` could not be written, in the words
/// a `ReplacementFile` would fail with; empty when it may well be. Only what
/// shows before anything is written: the path names a directory, or the
/// directory it would lie in is missing.
std::string why_output_cannot_be_written(const std::string& path);
