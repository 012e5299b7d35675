#pragma once

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/failure.h"

/// A `T`, or the `Failure` that kept it from being made: the one way a failure
/// travels up to `main` (tessera-view's travels as its own `E`). The part of C++23's
/// `std::expected<T, Failure>` that this program uses, since the project builds as C++20 (GCC 12
/// has `std::expected` only under -std=c++23). Unlike it, a `Failure` converts to an `Expected` by
/// itself (`return Failure::input(...)`), so a move to `std::expected` also wraps each such return
/// in `std::unexpected`.
template <class T, class E = Failure>
class [[nodiscard]] Expected {
  public:
    Expected(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}
    Expected(E failure) : outcome_(std::in_place_index<1>, std::move(failure)) {}

    [[nodiscard]] bool has_value() const { return outcome_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    /// Valid only with a value.
    T& operator*() { return std::get<0>(outcome_); }
    const T& operator*() const { return std::get<0>(outcome_); }
    T* operator->() { return &std::get<0>(outcome_); }
    const T* operator->() const { return &std::get<0>(outcome_); }

    /// Valid only without a value.
    [[nodiscard]] const E& error() const { return std::get<1>(outcome_); }

  private:
    std::variant<T, E> outcome_;
};

/// Nothing, or the `Failure`: what a step that makes nothing hands up.
template <class E>
class [[nodiscard]] Expected<void, E> {
  public:
    Expected() = default;
    Expected(E failure) : failure_(std::move(failure)) {}

    [[nodiscard]] bool has_value() const { return !failure_.has_value(); }
    explicit operator bool() const { return has_value(); }

    /// Valid only after a failure.
    [[nodiscard]] const E& error() const { return *failure_; }

  private:
    std::optional<E> failure_;
};

/// The first failure among `results`, in their order (the parts of a file,
/// say), or nothing.
inline Expected<void> first_failure(const std::vector<Expected<void>>& results) {
    for (const Expected<void>& result : results) {
        if (!result) {
            return result;
        }
    }
    return {};
}
