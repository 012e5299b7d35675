#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

/// What the memory control groups of a process leave it, from the cgroup file
/// system mounted at `cgroups` and the process's /proc/self/cgroup text
/// (`membership`): the tightest of each group's limit less its use, and its
/// ancestors', where the use leaves out the file cache the kernel reclaims
/// first (`inactive_file` of memory.stat; `total_inactive_file` in cgroup v1);
/// the largest number when none is limited.
std::uint64_t cgroup_memory_left(const std::filesystem::path& cgroups,
                                 const std::string& membership);

/// The bytes this process can still take for a picture: the lowest of the
/// system's available memory and what its control groups leave, less a reserve for
/// the rest of the run, and what its address-space and data limits leave
/// beside what it already uses.
std::uint64_t memory_available();
