/*
 * Holds either a value or a CoreError in one object, so a function can report failure without
 * exceptions. Result<T> keeps the two in a variant whose index tells which one is present, and
 * Result<void> (Status) keeps only an optional error. Every accessor asserts the matching state,
 * so callers test ok() or the bool conversion before reading the value or the error. The
 * constructors are implicit, so a function can return a plain value or a CoreError directly.
 */
#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "error.h"

namespace pltrader {

// A value or a CoreError (std::expected is not available with the project's compilers).
template <typename T>
class [[nodiscard]] Result {
public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(CoreError error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(data_); }
  const T& value() const& { assert(ok()); return std::get<0>(data_); }
  // Called on an rvalue Result, this moves the value out instead of copying it.
  T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const CoreError& error() const { assert(!ok()); return std::get<1>(data_); }
  CoreError&& take_error() { assert(!ok()); return std::get<1>(std::move(data_)); }

private:
  std::variant<T, CoreError> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
  Result() = default;
  Result(CoreError error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const CoreError& error() const { assert(!ok()); return *error_; }
  CoreError&& take_error() { assert(!ok()); return std::move(*error_); }

private:
  std::optional<CoreError> error_;
};

using Status = Result<void>;

}  // namespace pltrader
