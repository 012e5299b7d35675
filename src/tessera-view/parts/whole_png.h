#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Why `png` is not a whole PNG of `width` x `height` pixels, 8 bits a
/// channel, gray or RGB, as a tile is: its signature, then chunks each whole
/// and true to its CRC, the header first and the end last, nothing after; or
/// nothing where it is one. Its pixels are not decoded.
std::optional<std::string> not_a_whole_png(std::string_view png, std::uint32_t width,
                                           std::uint32_t height);

/// The bytes that begin every PNG.
inline constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";
