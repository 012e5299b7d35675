#pragma once

#include <string>

#include "base/expected.h"
#include "base/shown_text.h"

/// Why tessera-view cannot make the page: the whole message, without the
/// program's name or a line end, which `main` adds when it tells it.
struct Refusal {
    std::string message;
};

template <class T = void>
using Outcome = Expected<T, Refusal>;

/// A name as a message quotes it: 'name', escaped as tessera's messages escape.
/// Not `quoted`: given a std::string, that call finds std::quoted as well, a
/// better match, wherever <iomanip> comes in (GCC 14's <chrono> brings it).
inline std::string quoted_name(std::string_view name) {
    std::string text(1, '\'');
    text += shown_text(name);
    text += '\'';
    return text;
}
