#pragma once

#include <cstring>
#include <string>

#include "base/expected.h"
#include "base/shown_text.h"
#include "base/signals.h"

/// Why tessera-view cannot make the page: the whole message, without the
/// program's name or a line end, which `main` adds when it tells it.
struct Refusal {
    std::string message;
};

template <class T = void>
using Outcome = Expected<T, Refusal>;

/// Refused once a signal that ends the run has come ("WHAT: stopped by
/// SIGTERM"), so that no step that a signal cut short is taken for whole, nor
/// the page put in place.
inline Outcome<> not_stopped(const std::string& what) {
    if (const int signal_number = ending_signal(); signal_number != 0) {
        return Refusal{what + ": stopped by SIG" + sigabbrev_np(signal_number)};
    }
    return {};
}
