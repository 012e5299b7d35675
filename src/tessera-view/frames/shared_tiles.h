#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/refusal.h"

/// The tiles of a page's frames, each stored once: a file of a frame whose
/// bytes a file already in the page holds becomes a second name of that file
/// (a hard link), as a simulation's frames share most of their tiles.
class SharedTiles {
  public:
    /// Of the page open as `page`.
    explicit SharedTiles(int page) : page_(page) {}

    /// Shares the files under `directory` (a path in the page) with those of
    /// the frames taken before, and keeps them for those after. Where the
    /// file system makes no links, a file is kept as it is.
    Outcome<> take(const std::string& directory);

    /// How many files the frames hold, and how many are stored.
    [[nodiscard]] std::uint64_t files() const { return files_; }
    [[nodiscard]] std::uint64_t stored() const { return stored_; }

  private:
    Outcome<> take_file(int directory, const std::string& path, const char* name);

    int page_;
    // The files stored, by their size and a hash of their bytes.
    std::unordered_map<std::uint64_t, std::vector<std::string>> by_content_;
    std::uint64_t files_ = 0;
    std::uint64_t stored_ = 0;
};
