// A value or the text of what went wrong.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace utils {

// Holds either a value or an error text. value(), * and -> on a failure use an empty optional, so
// callers check ok() first.
template <typename T>
class Result {
 public:
  // Not explicit, so a function returning Result<T> can return a T directly.
  Result(T value) : value_(std::move(value)) {}
  static Result failure(std::string error) {
    Result r;
    r.error_ = std::move(error);
    return r;
  }

  explicit operator bool() const { return value_.has_value(); }
  bool ok() const { return value_.has_value(); }
  // Empty on success.
  const std::string& error() const { return error_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  // Reached only through failure(), which leaves value_ empty.
  Result() = default;
  std::optional<T> value_;
  std::string error_;
};

}  // namespace utils
