// The one way a failure travels up through the layers: a port access, a
// file, a start-up step. The system's error number is turned into one typed
// error that keeps the number (the messages show it) and carries the text
// the operator reads. A command line the program does not understand is
// misuse, not a failure, and stays the command line's own outcome.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace morvil {

struct Error {
  std::string what;  // what failed: a backend's name ("dev-port"), a file's path
  int code = 0;      // the system's error number (errno, GetLastError); 0 when there is none
  std::string text;  // what happened and why, in words the operator can act on
};

// A value, or the Error that kept it from being made. Steps that make
// nothing return std::optional<Error> instead: empty when they succeeded.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace morvil
