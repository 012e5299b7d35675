#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shown_text_detail {

// The length of the UTF-8 sequence that starts at `at`, or 0 where the bytes
// there are not valid UTF-8 (overlong forms, surrogates and code points past
// U+10FFFF included) or encode a C1 control character (U+0080 to U+009F).
inline std::size_t printable_sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        low = lead == 0xC2 ? 0xA0 : 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || at + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace shown_text_detail

/// `text` as a message on standard error quotes it: control characters (C0,
/// DEL and C1), a backslash and every byte that is not valid UTF-8 as escapes
/// (`\n`, `\t`, `\r`, `\e`, `\\`, else `\xNN`), so that a file name or a rule
/// can neither forge a line of a message nor send the terminal a command.
/// Valid UTF-8 text stays as it is.
inline std::string shown_text(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        const std::size_t sequence =
            c >= 0x80 ? shown_text_detail::printable_sequence_length(text, at) : 0;
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == 0x1B) {
            shown += "\\e";
        } else if (sequence > 0) {
            shown.append(text.substr(at, sequence));
        } else {
            shown += {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
        }
        at += sequence > 0 ? sequence : 1;
    }
    return shown;
}

/// A name as a message quotes it: 'name', shown as above.
/// Not `quoted`: given a std::string, that call finds std::quoted as well, a
/// better match, wherever <iomanip> comes in (GCC 14's <chrono> brings it).
inline std::string quoted_name(std::string_view name) {
    std::string text(1, '\'');
    text += shown_text(name);
    text += '\'';
    return text;
}
