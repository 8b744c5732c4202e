// The two exceptions the programs' main functions catch: a failure that no step of the
// call handles, and the caller's carrier dropping during a key wait.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvane {

// A failure no step handles (a file that cannot be opened, written or moved into place).
// what() is the one line the program reports: operation, file, reason.
class FatalError : public std::runtime_error {
 public:
  FatalError(std::string_view operation, std::string_view file, std::string_view reason);
  explicit FatalError(const std::string& line) : std::runtime_error(line) {}
};

// A failure after a file's new contents took its name (the flush of its directory): the new
// file stands, so nothing after it may act as if the old one were still there.
class ReplacedButNotFlushed : public FatalError {
 public:
  using FatalError::FatalError;
};

// Builds a FatalError from the current errno.
[[noreturn]] void throw_errno(std::string_view operation, std::string_view file);

// The caller hung up while the program waited for a key; ends the call quietly.
class CarrierLost : public std::exception {
 public:
  const char* what() const noexcept override { return "carrier lost"; }
};

}  // namespace quorvane
