#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/descriptor.h"
#include "base/refusal.h"

/// What a directory of tessera-view's is: its name in messages, and the file
/// that marks it as one, which only a directory of that kind may replace.
struct DirectoryKind {
    const char* noun;
    const char* mark;
};
inline constexpr DirectoryKind PAGE = {"page", ".tessera-view"};
/// A part of a page, made from one band where it is drawn, for a merge to take.
inline constexpr DirectoryKind PART = {"part", ".tessera-view-part"};

/// Whether `directory` holds the mark of a `kind`, a file with the text that
/// tessera-view writes there and no link.
bool is_marked(int directory, const DirectoryKind& kind);

/// The directory a page is made in: a new one beside the page's name, which
/// takes that name only once the page is whole. The name may be free or hold
/// a page made before, which is replaced in one step and then removed; any
/// other directory or file there, or a page that holds one of the `inputs` it
/// is made of, is refused before any work starts. Until `commit`, the new
/// directory is removed on destruction, so a failure or a stop leaves the
/// name as it was; one that a killed run left, the next run there removes,
/// where that run's mark in it proves it that run's.
class PageDirectory {
  public:
    /// What it leaves beside the name, though it has a name of those a run
    /// gives what it makes, it tells on standard error as `program`.
    static Outcome<PageDirectory> prepare(const std::string& path, const DirectoryKind& kind,
                                          const std::vector<const char*>& inputs,
                                          const char* program);

    PageDirectory(PageDirectory&& other) noexcept;
    PageDirectory& operator=(PageDirectory&&) = delete;
    PageDirectory(const PageDirectory&) = delete;
    PageDirectory& operator=(const PageDirectory&) = delete;
    ~PageDirectory();

    /// The new directory, open.
    [[nodiscard]] int fd() const { return fd_.get(); }

    /// A path to the new directory that holds no word of the user's path, for
    /// programs that take a path and read options out of it.
    [[nodiscard]] std::string path_for_programs() const;

    /// Whether the page goes to another owner or group, that of the page it
    /// replaces: then nothing in it may be a file that is also elsewhere.
    [[nodiscard]] bool given_away() const;

    /// Marks the page whole, gives it the name and removes the page it replaced.
    Outcome<> commit();

  private:
    PageDirectory(std::string path, const DirectoryKind& kind, Descriptor parent, std::string name,
                  const char* program);
    [[nodiscard]] std::string noun() const { return std::string(kind_->noun) + " "; }

    [[nodiscard]] Outcome<> may_replace(const struct stat& existing) const;
    [[nodiscard]] Outcome<> apart_from(const std::vector<const char*>& inputs) const;
    void recover_aside() const;
    void remove_killed_runs() const;
    void tell_left(const std::string& what) const;
    [[nodiscard]] std::string beside(const std::string& name) const;
    Outcome<> make_new(const std::vector<const char*>& inputs);
    Outcome<> put_in_place();
    Outcome<std::string> exchange(int old);

    std::string path_;  // as the user gave it, for messages
    const DirectoryKind* kind_;
    const char* program_;
    Descriptor parent_;      // the directory that holds the name
    std::string name_;       // the page's name in it
    std::string temporary_;  // the new directory's name in it while it is made
    Descriptor fd_;
    mode_t mode_ = 0;             // the rights of the page replaced, else the umask's
    std::optional<uid_t> owner_;  // the page replaced's owner and group
    gid_t group_ = 0;
};
