#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/expected.h"
#include "save/output_format.h"

/// The bytes a 24-bit picture of this width takes a scan line, rounded up to
/// whole 32-bit words as FreeImage lays them out.
std::uint64_t pitch_of(std::uint64_t width);

/// Whether FreeImage can hold a 24-bit picture of `size` (both sides at least
/// 1); if not, the first size that it or the drawing computes from them and
/// that would not fit its type is the reason.
Expected<void> check_size(const PictureSize& size);

/// An amount of bytes as people read it: "24.0 GB", "1000 bytes" (decimal units, as df -H).
std::string in_units(std::uint64_t bytes);

/// The bytes a picture of `size` needs: its pixels, and what saving it takes
/// beside them, `save_bytes_per_pixel` a pixel.
std::uint64_t memory_needed(const PictureSize& size, double save_bytes_per_pixel = 0);

/// Whether `available` bytes hold a picture of `size`, which `check_size`
/// passed, and its save as `saving` counts it; if not: "it needs 24.0 GB;
/// 20.1 GB are available", or "saving it as WebP needs 379.0 MB; …" where the
/// format's writer takes memory of its own.
Expected<void> check_memory(const PictureSize& size, std::uint64_t available,
                            const SaveMemory& saving = {});

/// What the memory control groups of a process leave it, from the cgroup file
/// system mounted at `cgroups` and the process's /proc/self/cgroup text
/// (`membership`): the tightest of each group's limit less its use, and its
/// ancestors', where the use leaves out the file cache the kernel reclaims
/// first (`inactive_file` of memory.stat; `total_inactive_file` in cgroup v1);
/// the largest number when none is limited.
std::uint64_t cgroup_memory_left(const std::filesystem::path& cgroups,
                                 const std::string& membership);

/// The bytes this process can still take for a picture: the lowest of the
/// system's available memory and its control groups' room, less a reserve for
/// the rest of the run, and what its address-space and data limits leave
/// beside what it already uses.
std::uint64_t memory_available();
