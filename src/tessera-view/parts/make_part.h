#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/refusal.h"

/// What a run asks of a part: band `band` (from 1) of a grid cut every
/// `rows` rows, the one picture of `pictures`, made in `directory` by the
/// program called `program`.
struct PartAsked {
    std::vector<const char*> pictures;
    std::uint64_t band = 0;
    std::uint64_t rows = 0;
    const char* directory = nullptr;
    const char* program = nullptr;
};

/// Makes the part asked for, of a band, in its directory: its
/// tiles at the native level and the levels above that its rows fill, their
/// rows numbered as the page's, the native tiles' key scripts, its top
/// level's counted pixels and its facts. The part's path.
Outcome<std::string> make_part(const PartAsked& asked, const std::optional<std::string>& vips,
                               const std::optional<std::string>& vipsheader);
