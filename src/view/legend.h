#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "view/refusal.h"

/// A rule as the page lists it: the key as a cell holds it (`<default>` for
/// the default rule) and the color a pixel of it has.
struct LegendEntry {
    std::string key;
    std::uint32_t rgb = 0;
};

/// The rules of `rule_text`, read as tessera reads them, the default rule
/// first, then the keys in tessera's order; the last rule of a key holds.
Outcome<std::vector<LegendEntry>> read_legend(const std::string& rule_text);
