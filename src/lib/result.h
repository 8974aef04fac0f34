// The one result type of the shell: a value, or an error.
//
// Failures cross module boundaries as values. An error is a code of the one
// table (lib/codes.h) and a detail in the failing layer's own words (a
// system's message, a link's reason), which never stands in for a code.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lib/codes.h"

namespace tevara {

struct Error {
  Code code = Code::system;
  std::string detail;

  std::string_view word() const { return word_of(code); }
  // The text a command fails with and a log line shows: the code's word,
  // or for a system failure its message.
  std::string text() const {
    if (code == Code::system) return detail.empty() ? std::string(word()) : detail;
    return std::string(word());
  }
  friend bool operator==(const Error&, const Error&) = default;
};

inline Error fail(Code code, std::string detail = {}) {
  return Error{code, std::move(detail)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }
  Code code() const {
    assert(!ok());
    return std::get<1>(v_).code;
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const {
    assert(!ok_);
    return error_;
  }
  Code code() const {
    assert(!ok_);
    return error_.code;
  }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace tevara
