#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "save/output_path.h"

/// A new version of a file, written beside it and put in its place only when
/// whole. Until `commit` succeeds the file the path names keeps its bytes, or
/// stays absent; nothing of an uncommitted one is left behind.
///
/// The new version has no name while it is written, where the file system
/// allows that (O_TMPFILE): then no signal, kill or power cut can leave it
/// behind. Elsewhere it has a short name of fixed length, which the signals of
/// `remove_temporary_files_on_signals` remove. Every step is taken relative to
/// the output's directory, opened once. Links are followed as `OutputPath`
/// allows, and only a regular file is replaced; a replaced file's owner, group,
/// mode, ACL and extended attributes go to the new version (`copy_file_rights`),
/// a new file gets 0666 minus the umask. It stays private (0600) until whole.
class ReplacementFile {
  public:
    explicit ReplacementFile(const std::string& path);
    ~ReplacementFile();

    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    /// The stream to write the new contents to; null if it could not be made.
    [[nodiscard]] std::FILE* stream() const { return stream_; }

    /// Finishes the writing and puts the file in place. False if any of that failed.
    bool commit();

    /// Why creating or committing failed, in the system's words.
    [[nodiscard]] const std::string& failure() const { return failure_; }

  private:
    bool fail(const char* what);
    template <class Create>
    bool take_temporary_name(const Create& create);
    bool give_name();
    void remove_named();

    OutputPath output_;
    std::FILE* stream_ = nullptr;
    bool unnamed_ = false;        // O_TMPFILE, not yet linked
    std::string temporary_name_;  // in the output's directory, while it has one
    std::string failure_;
};

/// Why a new version of the file at `path` could not be written, in the words
/// a `ReplacementFile` would fail with; empty when it may well be. Only what
/// shows before anything is written: a link that may not be followed, a path
/// naming a directory or something else than a regular file, a missing directory.
std::string why_output_cannot_be_written(const std::string& path);
