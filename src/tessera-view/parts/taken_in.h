#pragma once

#include <sys/types.h>

#include <string>

#include "tessera-view/page/page_directory.h"

/// How a merge takes a part's file into its page, the part keeping it as it
/// was: a hard link where the file is the caller's, on the page's file
/// system, with the rights a new file of the caller's gets, and the page
/// stays the caller's; else a copy, which is the caller's own.
class TakenIn {
  public:
    explicit TakenIn(const PageDirectory& page);

    /// `name` of `from`, a directory of a part of `owner`'s, as `name` in `to`;
    /// else the reason.
    [[nodiscard]] Outcome<> take(int from, int to, const std::string& name, uid_t owner) const;

  private:
    dev_t device_ = 0;
    bool links_ = false;
    mode_t mode_ = 0;
};
