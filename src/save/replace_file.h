#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "save/output_path.h"

/// A new version of a file, written beside it and put in its place only when
/// whole. Until `commit` succeeds the file the path names keeps its bytes, or
/// stays absent; nothing of an uncommitted one is left behind.
///
/// The new version has no name while it is written, where the file system
/// allows that (O_TMPFILE): then no signal, kill or power cut can leave it
/// behind. Elsewhere it has a short name of fixed length, which the handler of
/// the signals that end a run removes (base/signals.h). Every step is taken relative to
/// the output's directory, held open by `OutputPath` from its lookup on, and
/// only a regular file is replaced; a replaced file's owner, group, mode, ACL
/// and extended attributes go to the new version (`copy_file_rights`), a new
/// file gets 0666 minus the umask. It stays private (0600) until whole.
class ReplacementFile {
  public:
    /// `output` must outlive it. Given `input_path`, the name is looked at again
    /// just before the rename, which is refused where the name has become the
    /// input since the lookup (`check_entry_not_input`): the file read, as
    /// `input_read` gives it, when given, whose name may have changed since.
    explicit ReplacementFile(const OutputPath& output, std::string input_path = {},
                             std::optional<struct stat> input_read = {})
        : output_(output), input_path_(std::move(input_path)), input_read_(input_read) {}
    ~ReplacementFile();

    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    /// Makes the new version, empty, beside the file; if it cannot, why, in
    /// the system's words.
    Expected<void> open();

    /// Once open: the stream to write the new contents to.
    [[nodiscard]] std::FILE* stream() const { return stream_; }

    /// Finishes the writing and puts the file in place, or says why it could
    /// not; a failed commit stays failed, so a second one says so again.
    Expected<void> commit();

  private:
    // Why `what` failed, with the errno it left.
    static Failure failure(const char* what);
    Expected<void> open_stream(int fd);
    template <class Create>
    bool take_temporary_name(const Create& create);
    Expected<void> give_name();
    Expected<void> put_in_place();
    [[nodiscard]] Expected<void> check_name_not_input() const;
    void remove_named();

    const OutputPath& output_;
    std::string input_path_;
    std::optional<struct stat> input_read_;
    std::FILE* stream_ = nullptr;
    bool unnamed_ = false;           // O_TMPFILE, not yet linked
    std::string temporary_name_;     // in the output's directory, while it has one
    std::optional<Failure> failed_;  // the commit's, which a second one gives again
    bool placed_ = false;
};
