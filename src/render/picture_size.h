#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

/// The bytes a 24-bit picture of this width takes a scan line, rounded up to
/// whole 32-bit words as FreeImage lays them out.
std::uint64_t pitch_of(std::uint64_t width);

/// Why FreeImage cannot hold a 24-bit picture of `width` x `height` (both at
/// least 1): the first size that it or the drawing computes from them and that
/// would not fit its type. Empty when every one fits.
std::string why_size_overflows(std::uint64_t width, std::uint64_t height);

/// An amount of bytes as people read it: "24.0 GB", "1000 bytes" (decimal units, as df -H).
std::string in_units(std::uint64_t bytes);

/// Why a picture of `needed` bytes cannot be had when `available` bytes are:
/// "it needs 24.0 GB; 20.1 GB are available". Empty when it fits.
std::string why_memory_is_short(std::uint64_t needed, std::uint64_t available);

/// What the memory control groups of a process leave it, from the cgroup file
/// system mounted at `cgroups` and the process's /proc/self/cgroup text
/// (`membership`): the tightest of each group's limit less its use, and its
/// ancestors'; the largest number when none is limited.
std::uint64_t cgroup_memory_left(const std::filesystem::path& cgroups,
                                 const std::string& membership);

/// The bytes this process can still take for a picture: the lowest of the
/// system's available memory and its control groups' room, less a reserve for
/// the rest of the run, and what its address-space and data limits leave
/// beside what it already uses.
std::uint64_t memory_available();
