#pragma once

#include <string>

#include "base/expected.h"

// What a check said: nothing when it passed, else its failure's reason, which
// is what a table of cases compares.
template <class T>
std::string reason_of(const Expected<T>& outcome) {
    return outcome ? std::string() : outcome.error().reason;
}
