#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace quorvane {

namespace {

// The report is one line: control bytes in a file name or reason must not break it.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return text;
}

std::string compose(std::string_view operation, std::string_view file, std::string_view reason) {
  std::string line(operation);
  if (!file.empty()) {
    line += ' ';
    line += file;
  }
  if (!reason.empty()) {
    line += ": ";
    line += reason;
  }
  return one_line(std::move(line));
}

}  // namespace

FatalError::FatalError(std::string_view operation, std::string_view file, std::string_view reason)
    : std::runtime_error(compose(operation, file, reason)) {}

void throw_errno(std::string_view operation, std::string_view file) {
  const int err = errno;
  throw FatalError(operation, file, std::strerror(err));
}

}  // namespace quorvane
