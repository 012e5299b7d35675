#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// Empties the directory open as `directory`, never following a link nor
/// going into another mount (a directory mounted there, even of the same file
/// system); whether it is empty.
bool empty_tree(int directory, std::optional<std::uint64_t> mount = {});

/// Whether `name` in `parent` is the file open as `fd`.
bool still_names(int parent, const std::string& name, int fd);

/// Removes the directory open as `directory`, its tree through that descriptor
/// and then its name in `parent`, where the name is still its own: whatever
/// came to that name meanwhile is not touched. Whether it is gone.
bool remove_held(int parent, const std::string& name, int directory);
