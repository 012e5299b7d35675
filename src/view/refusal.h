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
