#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// Where the descriptor's file is, as the system names it.
std::optional<std::string> real_path_of(int fd);

/// Where `name` in the directory `parent` is, as the system names it.
std::optional<std::string> real_path_in(int parent, const std::string& name);

/// Whether `path` is `directory` or lies inside it.
bool lies_in(const std::string& path, const std::string& directory);

/// The mount a directory lies on; a bind mount of the same file system has a
/// device of the same number, and only this tells it apart.
std::optional<std::uint64_t> mount_of(int directory);

/// Where a mount point lies within `directory` or is it: what removing the
/// directory's tree would empty, read from /proc/self/mountinfo, whose mount
/// points escape a blank, a tab, a line end and a backslash as \NNN.
bool mounted_inside(int directory);
