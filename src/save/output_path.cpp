#include "save/output_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/path_lookup.h"
#include "base/shared_directory.h"

namespace {

Failure failed(const char* what, int error) {
    return Failure::output(std::string(what) + ": " + std::strerror(error));
}

}  // namespace

Expected<OutputPath> OutputPath::find(const std::string& path) {
    PathLookup lookup;
    if (!lookup.look_up(path, true)) {
        return failed(lookup.missing ? "cannot create a file beside it" : lookup.what,
                      lookup.error);
    }
    OutputPath output;
    output.exists_ = lookup.file.get() >= 0;
    output.status_ = lookup.status;
    output.name_ = std::move(lookup.name);
    output.directory_ = std::move(lookup.directory);
    const bool exists = output.exists_;
    const struct stat& status = output.status_;
    if (exists && S_ISDIR(status.st_mode)) {
        return failed("cannot open", EISDIR);
    }
    if (exists && !S_ISREG(status.st_mode)) {
        return Failure::output("not a regular file");  // never opened: a FIFO would wait
    }
    if (!lookup.named) {
        // Standard output redirected to a file, say: written in place, it could
        // not stay whole through a full disk, a signal or a crash.
        return Failure::output(
            "it leads to an open file, not to a name in a directory, so it cannot be replaced "
            "whole; name the file itself");
    }
    if (exists && !may_trust(status, output.directory())) {
        return failed("it belongs to another user in a shared directory", EACCES);
    }
    if (faccessat(output.directory(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        // The caller's own rights, and a read-only mount, as creating the file would find them.
        return failed("cannot create a file beside it", errno);
    }
    return output;
}

Expected<OutputPath> OutputPath::find_apart_from(const std::string& path,
                                                 const std::string& input_path) {
    Expected<OutputPath> found = find(path);
    if (found && found->exists()) {
        if (Expected<void> apart = check_entry_not_input(found->directory(), found->name(),
                                                         found->status(), input_path);
            !apart) {
            return apart.error();
        }
    }
    return found;
}

Expected<void> check_entry_not_input(int directory, const std::string& name,
                                     const struct stat& entry, const std::string& input_path,
                                     const struct stat* input_read) {
    const auto same_file = [&entry](const struct stat& other) {
        return other.st_dev == entry.st_dev && other.st_ino == entry.st_ino;
    };
    struct stat input = {};
    const bool at_its_path = stat(input_path.c_str(), &input) == 0 && same_file(input);
    if (!at_its_path && (input_read == nullptr || !same_file(*input_read))) {
        return {};
    }
    // The same file: only a name of its own (a hard link) may be replaced, since
    // the input keeps its bytes under its path; moved here, it has no other.
    if (!at_its_path) {
        return Failure::output("it is the input file");
    }
    PathLookup lookup;
    struct stat input_directory = {};
    struct stat output_directory = {};
    const bool another_name =
        lookup.look_up(input_path, false) && lookup.named &&
        fstat(lookup.directory.get(), &input_directory) == 0 &&
        fstat(directory, &output_directory) == 0 &&
        (lookup.name != name || input_directory.st_dev != output_directory.st_dev ||
         input_directory.st_ino != output_directory.st_ino);
    if (another_name) {
        return {};
    }
    return Failure::output("it is the input file");
}
