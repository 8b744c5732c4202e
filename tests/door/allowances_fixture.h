// What the allowance tests share: a call state with a member and the host's limits, the
// door lines set by number, and a transcript of what the caller was shown.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "door/call_state.h"
#include "door/terminal/terminal.h"
#include "tests/support/test_support.h"

namespace quorvane::allowance_testing {

using testing::InDirectory;
using testing::ScratchDir;

struct AllowanceFixture : ::testing::Test {
  ScratchDir dir;
  InDirectory in{dir.path()};
  std::string transcript;
  Terminal term{nullptr, nullptr, &transcript};
  CallState state;

  void SetUp() override {
    state.terminal = &term;
    state.door.line(DoorLine::kHostDirectory) = dir.path() + "/";
    state.door.line(DoorLine::kSecurityLevel) = "20";
    state.member.name = "JOHN DOE";
    state.member.ratio = 3;
    state.member.verification_status = 1;
    state.config.status_texts[1] = "MEMBER";
    state.limits.level_found = true;
    state.limits.table_read = true;
  }
  void door(const std::map<int, std::string>& lines) {
    for (const auto& [n, text] : lines) state.door.line(static_cast<DoorLine>(n)) = text;
  }
  void limits(const std::string& files, const std::string& bytes) {
    state.limits.files_per_day = files;
    state.limits.bytes_per_day = bytes;
  }
  // True when `line` is one whole line of the transcript.
  bool shows_line(const std::string& line) const {
    return ("\n" + transcript).find("\n" + line + "\n") != std::string::npos;
  }
  bool shows(const std::string& text) const { return transcript.find(text) != std::string::npos; }
};

}  // namespace quorvane::allowance_testing
