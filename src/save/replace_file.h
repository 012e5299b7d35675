#pragma once

#include <cstdio>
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
/// the output's directory, held open by `OutputPath` from its lookup on, and
/// only a regular file is replaced; a replaced file's owner, group, mode, ACL
/// and extended attributes go to the new version (`copy_file_rights`), a new
/// file gets 0666 minus the umask. It stays private (0600) until whole.
class ReplacementFile {
  public:
    /// `output` must outlive it. Given `input_path`, the name is looked at again
    /// just before the rename, which is refused where the name has become the
    /// input since the lookup (`check_entry_not_input`).
    explicit ReplacementFile(const OutputPath& output, std::string input_path = {});
    ~ReplacementFile();

    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    /// Whether the new version could be made, and once committed, put in
    /// place; if not, why, in the system's words.
    [[nodiscard]] const Expected<void>& made() const { return made_; }

    /// Once made: the stream to write the new contents to.
    [[nodiscard]] std::FILE* stream() const { return stream_; }

    /// Finishes the writing and puts the file in place, or says why it could not.
    Expected<void> commit();

  private:
    // Why `what` failed, with the errno it left.
    static Failure failure(const char* what);
    void open_stream(int fd);
    template <class Create>
    bool take_temporary_name(const Create& create);
    Expected<void> give_name();
    Expected<void> put_in_place();
    [[nodiscard]] Expected<void> check_name_not_input() const;
    void remove_named();

    const OutputPath& output_;
    std::string input_path_;
    std::FILE* stream_ = nullptr;
    bool unnamed_ = false;        // O_TMPFILE, not yet linked
    std::string temporary_name_;  // in the output's directory, while it has one
    Expected<void> made_;
};
