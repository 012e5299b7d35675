#pragma once

#include <cstring>
#include <string>

#include "base/expected.h"
#include "base/shown_text.h"
#include "base/signals.h"

/// Why a companion (tessera-view, tessera-rules) cannot do what it was asked:
/// the whole message, without the program's name or a line end, which `main`
/// adds when it tells it. tessera's own rooms hand up a `Failure`, whose
/// message `main` makes; a companion says a `Failure` of theirs in its own
/// words as it meets it.
struct Refusal {
    std::string message;
};

/// A `T`, or the `Refusal` that kept it from being made.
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
