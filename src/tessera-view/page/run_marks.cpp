#include "tessera-view/page/run_marks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/descriptor.h"
#include "base/whole_io.h"
#include "tessera-view/page/directory_place.h"
#include "tessera-view/page/tree_removal.h"

// FNV-1a of a page's name, in hexadecimal: the names of what a run makes
// beside it hold it, so that the next run there finds what a killed one left.
std::string name_hash(const std::string& name) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    std::string hex;
    for (int shift = 60; shift >= 0; shift -= 4) {
        hex += "0123456789abcdef"[(hash >> shift) & 15];
    }
    return hex;
}

// Where the old page steps aside on a file system without an exchange.
std::string aside_name(const std::string& name) {
    return ".tessera-view-old-" + name_hash(name);
}

// What the new page is called while it is made: this, and random letters. Its
// run holds it locked until it ends, so one that no run holds is a killed run's.
std::string new_name_stem(const std::string& name) {
    return ".tessera-view-new-" + name_hash(name) + "-";
}

// Whether this run now holds `directory` locked and `name` in `parent` still
// names it: a hidden page of its own to make, or a killed run's to remove.
bool locked_as_named(int parent, const std::string& name, int directory) {
    return flock(directory, LOCK_EX | LOCK_NB) == 0 && still_names(parent, name, directory);
}

// `mark` in `directory`, naming `where` it is, or is about to be.
Outcome<> write_proof(int directory, const char* mark, const char* says,
                      const std::optional<std::string>& where) {
    if (!where) {
        return Refusal{"its place cannot be told"};
    }
    if (!write_new_file(directory, mark, says + *where + "\n", 0600)) {
        return Refusal{std::strerror(errno)};
    }
    return {};
}

// Whether `directory` holds `mark` as a run of the caller's wrote it there: a
// file of the caller's own, its only link, naming where the directory is now.
// No other user can make a file of the caller's, nor one with that name in it.
bool carries_proof(int directory, const char* mark, const char* says) {
    const std::optional<std::string> where = real_path_of(directory);
    const Descriptor file(openat(directory, mark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status = {};
    if (!where || file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != geteuid() || status.st_nlink != 1) {
        return false;
    }
    const std::string text = says + *where + "\n";
    std::string read(text.size() + 1, '\0');
    return pread(file.get(), read.data(), read.size(), 0) == static_cast<ssize_t>(text.size()) &&
           read.starts_with(text);
}

// Whether `directory` is one that a run of the caller's made and was killed
// in: the caller's own, closed to others' writes as the run made it, and
// holding that run's mark.
bool made_by_a_killed_run(int directory) {
    struct stat status = {};
    return fstat(directory, &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           carries_proof(directory, RUN_MARK, MADE_BY_A_RUN);
}
