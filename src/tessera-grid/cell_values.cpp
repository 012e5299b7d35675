#include "tessera-grid/cell_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

std::optional<double> read_number(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) {  // from_chars takes a minus sign only
        digits.remove_prefix(1);
        if (digits.starts_with('-') || digits.starts_with('+')) {
            return std::nullopt;
        }
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    double value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (stop != end) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        // strtod gives the infinity or the zero the number is closest to.
        const std::string copy(digits);
        return std::strtod(copy.c_str(), nullptr);
    }
    if (error != std::errc{}) {
        return std::nullopt;
    }
    return value;
}

bool is_nodata(double cell, double nodata) {
    if (cell == nodata) {
        return true;
    }
    constexpr double FLOAT_MAX = std::numeric_limits<float>::max();
    constexpr double ROUNDS_TO_FLOAT_MAX = FLOAT_MAX + 0x1p103;  // half its last place above it
    if (!std::isfinite(cell) || !std::isfinite(nodata) || std::fabs(cell) > FLOAT_MAX ||
        std::fabs(nodata) >= ROUNDS_TO_FLOAT_MAX) {
        return false;
    }
    const auto as_float = static_cast<float>(cell);
    return static_cast<double>(as_float) == cell &&
           as_float == static_cast<float>(std::clamp(nodata, -FLOAT_MAX, FLOAT_MAX));
}

const std::string& Classes::name_of(double value) const {
    const auto above = std::ranges::upper_bound(bounds, value);
    return names[static_cast<std::size_t>(above - bounds.begin())];
}

std::optional<std::string_view> CellKeys::key_of_value(double value) const {
    if (std::isnan(value) || (nodata_ && is_nodata(value, *nodata_))) {
        return NODATA_KEY;
    }
    if (classes_.given()) {
        return classes_.name_of(value);
    }
    return std::nullopt;
}

void CellKeys::append_key(std::string_view text, std::string& out) const {
    if (!text.empty() && reads_numbers()) {
        if (const std::optional<double> number = read_number(text)) {
            if (const std::optional<std::string_view> key = key_of_value(*number)) {
                out += *key;
                return;
            }
        }
    }
    const std::size_t from = out.size();
    out += text;
    std::replace_if(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), separates_rules,
                    '_');
}
