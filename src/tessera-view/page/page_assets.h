#pragma once

#include <array>
#include <string_view>

/// A file of the page that is the same for every picture, as src/tessera-view/page
/// holds it, built into the program.
struct PageAsset {
    std::string_view name;
    std::string_view text;
};

extern const std::array<PageAsset, 3> PAGE_ASSETS;
