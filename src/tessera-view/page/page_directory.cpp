#include "tessera-view/page/page_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "base/companion_line.h"
#include "base/descriptor.h"
#include "base/directory_entries.h"
#include "base/path_lookup.h"
#include "base/random_name.h"
#include "base/shared_directory.h"
#include "base/umask.h"
#include "base/whole_io.h"
#include "tessera-view/page/directory_place.h"
#include "tessera-view/page/run_marks.h"
#include "tessera-view/page/tree_removal.h"

namespace {

std::string system_reason() {
    return std::strerror(errno);
}

std::string mark_text(const DirectoryKind& kind) {
    return std::string(
               "Made by tessera-view, which replaces this directory whole when it makes "
               "its ") +
           kind.noun + " again.\n";
}

// Whether `name` in `parent` is a directory that holds the mark of a `kind`,
// looked at without following a link at either.
bool is_marked(int parent, const std::string& name, const DirectoryKind& kind) {
    const Descriptor directory(open_directory(parent, name.c_str()));
    return directory.get() >= 0 && is_marked(directory.get(), kind);
}

Refusal not_a_page(const std::string& path, const DirectoryKind& kind) {
    return Refusal{quoted_name(path) + " exists and is not a " + kind.noun +
                   " made by tessera-view; name a new directory, or move that one away first"};
}

// As fs.protected_regular holds for files: a page another user left in /tmp
// is not replaced, nor followed into a trap.
Refusal another_users_page(const std::string& path, const DirectoryKind& kind) {
    return Refusal{quoted_name(path) + " is a " + kind.noun +
                   " of another user's in a shared directory; name a new directory"};
}

// Gives the directory `directory` and all in it, never following a link, to
// `owner` and `group`, or to what of the two the caller may give (a group of
// its own where the owner cannot be set), as chown(2) allows.
void give_tree(int directory, uid_t owner, gid_t group) {
    if (fchown(directory, owner, group) != 0 &&
        fchown(directory, static_cast<uid_t>(-1), group) != 0) {
        return;  // what the caller may not give, nothing in it may be given either
    }
    for_each_entry(directory, [&](const char* entry) {
        if (const Descriptor inside(open_directory(directory, entry)); inside.get() >= 0) {
            give_tree(inside.get(), owner, group);
        } else if (fchownat(directory, entry, owner, group, AT_SYMLINK_NOFOLLOW) != 0) {
            (void)!fchownat(directory, entry, static_cast<uid_t>(-1), group, AT_SYMLINK_NOFOLLOW);
        }
    });
}

mode_t mode_for_new_directory() {
    return 0777 & ~current_umask();
}

}  // namespace

bool is_marked(int directory, const DirectoryKind& kind) {
    const Descriptor mark(
        openat(directory, kind.mark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat found = {};
    const std::string text = mark_text(kind);
    std::string read(text.size() + 1, '\0');
    return mark.get() >= 0 && fstat(mark.get(), &found) == 0 && S_ISREG(found.st_mode) &&
           pread(mark.get(), read.data(), read.size(), 0) == static_cast<ssize_t>(text.size()) &&
           read.starts_with(text);
}

Outcome<PageDirectory> PageDirectory::prepare(const std::string& path, const DirectoryKind& kind,
                                              const std::vector<const char*>& inputs,
                                              const char* program) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const std::size_t slash = trimmed.rfind('/');
    std::string parent_path = ".";
    if (slash != std::string::npos) {
        parent_path = slash == 0 ? "/" : trimmed.substr(0, slash);
    }
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name == "/") {
        return Refusal{"cannot make the " + std::string(kind.noun) + " " + quoted_name(path) +
                       ": name a directory by its own name, such as page or ../page"};
    }
    // Found as tessera finds its output: no link of another user's in a shared
    // directory is followed on the way, and a link at the name is no page.
    PathLookup lookup;
    if (!lookup.look_up(trimmed, true, false)) {
        return Refusal{"cannot make the " + std::string(kind.noun) + " " + quoted_name(path) +
                       ": " +
                       (lookup.missing ? quoted_name(parent_path) : std::string(lookup.what)) +
                       ": " + std::strerror(lookup.error)};
    }
    PageDirectory page(path, kind, std::move(lookup.directory), std::move(name), program);
    if (Outcome<> made = page.make_new(inputs); !made) {
        return made.error();
    }
    return page;
}

PageDirectory::PageDirectory(std::string path, const DirectoryKind& kind, Descriptor parent,
                             std::string name, const char* program)
    : path_(std::move(path)),
      kind_(&kind),
      program_(program),
      parent_(std::move(parent)),
      name_(std::move(name)) {}

PageDirectory::PageDirectory(PageDirectory&& other) noexcept
    : path_(std::move(other.path_)),
      kind_(other.kind_),
      program_(other.program_),
      parent_(std::move(other.parent_)),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)),
      mode_(other.mode_),
      owner_(other.owner_),
      group_(other.group_) {}

PageDirectory::~PageDirectory() {
    if (!temporary_.empty()) {
        (void)remove_held(parent_.get(), temporary_, fd_.get());
    }
}

// What is at the name, `existing`, may be replaced: a page of tessera-view's,
// and no other user's in a shared directory.
Outcome<> PageDirectory::may_replace(const struct stat& existing) const {
    if (!is_marked(parent_.get(), name_, *kind_)) {
        return not_a_page(path_, *kind_);
    }
    if (!may_trust(existing, parent_.get())) {
        return another_users_page(path_, *kind_);
    }
    return {};
}

// A run killed between the two renames left the old page aside: it goes
// back while no page has the name, and goes once the new one has it; only
// where it carries the mark of the run that set it aside.
void PageDirectory::recover_aside() const {
    const std::string aside = aside_name(name_);
    const Descriptor old(open_directory(parent_.get(), aside.c_str()));
    struct stat found = {};
    if (old.get() < 0 && (errno == ENOENT || fstatat(parent_.get(), aside.c_str(), &found,
                                                     AT_SYMLINK_NOFOLLOW) != 0)) {
        return;
    }
    if (old.get() < 0 || fstat(old.get(), &found) != 0 || !is_marked(old.get(), *kind_) ||
        !may_trust(found, parent_.get()) ||
        !carries_proof(old.get(), ASIDE_MARK, SET_ASIDE_BY_A_RUN)) {
        tell_left(quoted_name(beside(aside)) +
                  " as it is: nothing in it shows that a run of yours "
                  "set an old " +
                  noun() + "aside there; remove it yourself if it is no longer needed");
        return;
    }
    if (renameat2(parent_.get(), aside.c_str(), parent_.get(), name_.c_str(), RENAME_NOREPLACE) ==
        0) {
        (void)unlinkat(old.get(), ASIDE_MARK, 0);
        return;
    }
    struct stat named = {};
    if (errno != EEXIST ||
        fstatat(parent_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !is_marked(parent_.get(), name_, *kind_) || !may_trust(named, parent_.get()) ||
        !remove_held(parent_.get(), aside, old.get())) {
        tell_left(quoted_name(beside(aside)) + " as it is: a run of yours set the old " + noun() +
                  "aside there, but what has the name " + quoted_name(path_) +
                  " now is not a page that replaced it");
    }
}

// What a run leaves beside the name though it has a name of those the run
// gives what it makes: told, so that the user may look at it.
void PageDirectory::tell_left(const std::string& what) const {
    tell(program_, "left " + what);
}

// `name` beside the page, as the user's path reaches it.
std::string PageDirectory::beside(const std::string& name) const {
    std::string path = path_.substr(0, path_.find_last_not_of('/') + 1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? name : path.replace(slash + 1, std::string::npos, name);
}

// A page must not take the inputs it is made of with it when it replaces the
// old one, nor be made inside one of them.
Outcome<> PageDirectory::apart_from(const std::vector<const char*>& inputs) const {
    const std::optional<std::string> parent = real_path_of(parent_.get());
    const Descriptor old(open_directory(parent_.get(), name_.c_str()));
    const std::optional<std::string> replaced =
        old.get() >= 0 ? real_path_of(old.get()) : std::nullopt;
    for (const char* input : inputs) {
        char* resolved = realpath(input, nullptr);
        if (resolved == nullptr) {
            continue;  // no file: it is refused as an input
        }
        const std::string real = resolved;
        std::free(resolved);
        if (replaced && lies_in(real, *replaced)) {
            return Refusal{quoted_name(path_) + " holds " + quoted_name(input) +
                           ", which is given to make it; name a new directory, or move that out "
                           "of it first"};
        }
        if (parent && lies_in(*parent, real)) {
            return Refusal{"cannot make the " + noun() + quoted_name(path_) + " inside " +
                           quoted_name(input) +
                           ", which is given to make it; name a directory outside it"};
        }
    }
    return {};
}

// What killed runs left beside the name while they made its page: the new
// directories that no run holds and that carry their run's mark. A directory
// of anyone's may have been renamed to such a name: one without the mark stays.
void PageDirectory::remove_killed_runs() const {
    const std::string stem = new_name_stem(name_);
    std::vector<std::string> left;
    const Descriptor listed(open_directory(parent_.get(), "."));  // the lookup's is a path alone
    for_each_entry(listed.get(), [&](const char* entry) {
        if (std::string_view(entry).starts_with(stem)) {
            left.emplace_back(entry);
        }
    });
    for (const std::string& name : left) {
        const Descriptor directory(open_directory(parent_.get(), name.c_str()));
        if (directory.get() >= 0 && flock(directory.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;  // a run making its page now
        }
        if (directory.get() < 0 || !made_by_a_killed_run(directory.get()) ||
            !still_names(parent_.get(), name, directory.get())) {
            tell_left(quoted_name(beside(name)) +
                      " as it is: nothing in it shows that a run of yours made it; remove it "
                      "yourself if it is no longer needed");
        } else if (!remove_held(parent_.get(), name, directory.get())) {
            tell_left("what could not be removed of " + quoted_name(beside(name)) +
                      ", which a killed run of yours made");
        }
    }
}

Outcome<> PageDirectory::make_new(const std::vector<const char*>& inputs) {
    recover_aside();
    remove_killed_runs();
    struct stat existing = {};
    if (fstatat(parent_.get(), name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (Outcome<> replaceable = may_replace(existing); !replaceable) {
            return replaceable;
        }
        // Replacing it removes its tree, which must not reach into a mount.
        if (const Descriptor old(open_directory(parent_.get(), name_.c_str()));
            old.get() < 0 || mounted_inside(old.get())) {
            return Refusal{"a file system is mounted inside " + quoted_name(path_) +
                           "; name a new directory, or unmount it first"};
        }
        mode_ = existing.st_mode & 07777;
        owner_ = existing.st_uid;
        group_ = existing.st_gid;
    } else if (errno == ENOENT) {
        mode_ = mode_for_new_directory();
    } else {
        return Refusal{"cannot make the " + noun() + quoted_name(path_) + ": " + system_reason()};
    }
    if (Outcome<> apart = apart_from(inputs); !apart) {
        return apart;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = random_name(new_name_stem(name_));
        // Closed to others until whole; the page's rights come at the end.
        if (mkdirat(parent_.get(), name.c_str(), 0700) != 0) {
            if (errno != EEXIST) {
                break;
            }
            continue;
        }
        temporary_ = std::move(name);
        // Left open across exec: vips writes the tiles through it.
        fd_.reset(openat(parent_.get(), temporary_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (fd_.get() < 0) {
            return Refusal{"cannot open the new directory beside " + quoted_name(path_) + ": " +
                           system_reason()};
        }
        // Held until the run ends. Another run that holds it first, to see
        // whether a killed run left it, finds no mark and leaves it: this run
        // removes it and makes another.
        if (!locked_as_named(parent_.get(), temporary_, fd_.get())) {
            (void)remove_held(parent_.get(), temporary_, fd_.get());
            fd_.reset();
            temporary_.clear();
            continue;
        }
        if (Outcome<> marked =
                write_proof(fd_.get(), RUN_MARK, MADE_BY_A_RUN, real_path_of(fd_.get()));
            !marked) {
            return Refusal{"cannot mark the new directory beside " + quoted_name(path_) + ": " +
                           marked.error().message};
        }
        return {};
    }
    return Refusal{"cannot make a directory beside " + quoted_name(path_) + ": " + system_reason()};
}

bool PageDirectory::given_away() const {
    return owner_ && (*owner_ != geteuid() || group_ != getegid());
}

std::string PageDirectory::path_for_programs() const {
    return descriptor_path(fd_.get());
}

Outcome<> PageDirectory::commit() {
    if (Outcome<> going = not_stopped("the " + noun() + quoted_name(path_)); !going) {
        return going;
    }
    if (!write_new_file(fd_.get(), kind_->mark, mark_text(*kind_), 0666 & mode_)) {
        return Refusal{"cannot write the " + noun() + quoted_name(path_) + ": " + system_reason()};
    }
    // A replaced page stays its owner's, as far as the caller may give it:
    // root's run over a user's page leaves the user a page the user can remove.
    if (given_away()) {
        give_tree(fd_.get(), *owner_, group_);
    }
    // On disk before the old page goes, so that a crash leaves one of the two whole.
    if (fchmod(fd_.get(), mode_) != 0 || syncfs(fd_.get()) != 0) {
        return Refusal{"cannot finish the " + noun() + quoted_name(path_) + ": " + system_reason()};
    }
    return put_in_place();
}

Outcome<> PageDirectory::put_in_place() {
    // The last moment a signal can keep the old page: after the mark and the sync.
    if (Outcome<> going = not_stopped("the " + noun() + quoted_name(path_)); !going) {
        return going;
    }
    if (!still_names(parent_.get(), temporary_, fd_.get())) {
        return Refusal{"the new " + noun() + "beside " + quoted_name(path_) +
                       " was moved while it was made; nothing was replaced"};
    }
    if (renameat2(parent_.get(), temporary_.c_str(), parent_.get(), name_.c_str(),
                  RENAME_NOREPLACE) == 0) {
        temporary_.clear();
        (void)unlinkat(fd_.get(), RUN_MARK, 0);
        return {};
    }
    if (errno != EEXIST) {
        return Refusal{"cannot give the " + noun() + "the name " + quoted_name(path_) + ": " +
                       system_reason()};
    }
    // A page made before: looked at again, since something else may have come in its place.
    const Descriptor old(open_directory(parent_.get(), name_.c_str()));
    struct stat existing = {};
    if (old.get() < 0 || fstat(old.get(), &existing) != 0 ||
        !still_names(parent_.get(), name_, old.get())) {
        return not_a_page(path_, *kind_);
    }
    if (Outcome<> replaceable = may_replace(existing); !replaceable) {
        return replaceable;
    }
    Outcome<std::string> replaced = exchange(old.get());
    if (!replaced) {
        return replaced.error();
    }
    // The new page stands; what of the old one stays (a mount made in it
    // meanwhile, a file that may not go) is told, by the name it is left under.
    (void)unlinkat(fd_.get(), RUN_MARK, 0);
    if (!remove_held(parent_.get(), *replaced, old.get())) {
        return Refusal{"the " + noun() + quoted_name(path_) +
                       " is made, but the old one could not be removed whole: " +
                       quoted_name(beside(*replaced)) + " is left beside it"};
    }
    return {};
}

// The new page takes the name from the old one, open as `old`, in one step
// where the file system can, else in two, the old one set aside first; the
// old one's name after, unless something else came in its place meanwhile.
Outcome<std::string> PageDirectory::exchange(int old) {
    const auto changed = [&] {
        return Refusal{quoted_name(path_) + " changed while the " + kind_->noun +
                       " was made; nothing was replaced"};
    };
    if (renameat2(parent_.get(), temporary_.c_str(), parent_.get(), name_.c_str(),
                  RENAME_EXCHANGE) == 0) {
        if (!still_names(parent_.get(), temporary_, old)) {
            (void)renameat2(parent_.get(), temporary_.c_str(), parent_.get(), name_.c_str(),
                            RENAME_EXCHANGE);
            return changed();
        }
        return std::exchange(temporary_, {});
    }
    if (errno != EINVAL) {
        return Refusal{"cannot replace the " + noun() + quoted_name(path_) + ": " +
                       system_reason()};
    }
    // No exchange on this file system: the old page steps aside, marked as
    // set aside, so that the next run may take it back if this one is killed.
    const std::string aside = aside_name(name_);
    struct stat in_the_way = {};
    if (fstatat(parent_.get(), aside.c_str(), &in_the_way, AT_SYMLINK_NOFOLLOW) == 0) {
        return Refusal{"cannot replace the " + noun() + quoted_name(path_) + ": " +
                       quoted_name(beside(aside)) +
                       " is in the way, and nothing shows that a run of yours set it aside; move "
                       "it away first"};
    }
    // Where the mark cannot be written (a page closed to its own owner), a
    // run killed between the two renames leaves it for the user.
    (void)unlinkat(old, ASIDE_MARK, 0);
    (void)write_proof(old, ASIDE_MARK, SET_ASIDE_BY_A_RUN, real_path_in(parent_.get(), aside));
    if (renameat(parent_.get(), name_.c_str(), parent_.get(), aside.c_str()) != 0) {
        const Refusal refused{"cannot replace the " + noun() + quoted_name(path_) + ": " +
                              system_reason()};
        (void)unlinkat(old, ASIDE_MARK, 0);
        return refused;
    }
    if (!still_names(parent_.get(), aside, old)) {
        (void)renameat(parent_.get(), aside.c_str(), parent_.get(), name_.c_str());
        return changed();
    }
    if (renameat2(parent_.get(), temporary_.c_str(), parent_.get(), name_.c_str(),
                  RENAME_NOREPLACE) != 0) {
        const Refusal refused{"cannot replace the " + noun() + quoted_name(path_) + ": " +
                              system_reason()};
        (void)renameat(parent_.get(), aside.c_str(), parent_.get(), name_.c_str());
        (void)unlinkat(old, ASIDE_MARK, 0);
        return refused;
    }
    temporary_.clear();
    return aside;
}
