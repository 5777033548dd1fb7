// A value, or the message that says why there is none. The publish library
// returns these; only the tool's main turns a message into an exit code.
#pragma once

#include <optional>
#include <string>
#include <utility>

struct Error {
  std::string message;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose, `return value;`
  Result(Error error) : error_(std::move(error.message)) {}  // NOLINT: `return Error{...};`

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

struct Done {};
using Status = Result<Done>;
