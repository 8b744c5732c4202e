// Whole remote calls as the caller sees them, on each kind of line: the connect display and
// summary on a real terminal emulator, the exact bytes of colours and line ends, the closing
// prompt erased, a hang-up at the prompt, and a flooded stopped line.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/door_file.h"
#include "platform/lock.h"
#include "tests/e2e/line_board.h"
#include "tests/support/caller_line.h"
#include "tests/support/scratch_board.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {

// ctest shows a line kind by its name (defined at the end).
void PrintTo(LineKind kind, std::ostream* os);

namespace {

using line_testing::kIac;
using line_testing::kWhen;
using line_testing::LineBoard;
using std::string_literals::operator""s;

const std::vector<std::string> kConnectRows = {
    "Connect Node -=> 2",
    "User Name ----=> MARTA QUILL",
    "Calling From -=> Harbour Town, ME",
    "Phone Number -=> 207-555-0100",
    "Uploads ------=> 7 Files = 1,500,000 Bytes.",
    "Downloads ----=> 12 Files = 3,000,000 Bytes.",
};

std::vector<std::string> local_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(output.substr(start, end - start));
  }
  if (start < output.size()) lines.push_back(output.substr(start));
  return lines;
}

std::string kind_name(const ::testing::TestParamInfo<LineKind>& info) {
  switch (info.param) {
    case LineKind::kPtyDevice:
      return "PtyDevice";
    case LineKind::kPtyFd:
      return "PtyFd";
    case LineKind::kSocket:
      return "Socket";
    case LineKind::kTelnet:
      return "Telnet";
    case LineKind::kStdio:
      return "Stdio";
    case LineKind::kTcp:
      return "Tcp";
    case LineKind::kTcpTelnet:
      return "TcpTelnet";
  }
  return "Unknown";
}

class EveryLine : public ::testing::TestWithParam<LineKind> {};

TEST_P(EveryLine, CallerSeesWhatTheLocalScreenShowsAndTheClosingPromptGoes) {
  LineBoard board;
  CallerLine caller(GetParam());
  caller.start(board.run({"QUORVANE_LOCAL="}));
  ASSERT_TRUE(caller.wait_for_text("< ENTER >")) << caller.screen() << caller.local_output();
  for (std::size_t i = 0; i < kConnectRows.size(); ++i) {
    EXPECT_EQ(caller.row(static_cast<int>(i) + 1), kConnectRows[i]);
  }
  const int prompt_row = caller.cursor_row();
  EXPECT_EQ(caller.row(prompt_row), "< ENTER >");
  EXPECT_EQ(caller.row(prompt_row - 1), "");
  EXPECT_EQ(caller.row(prompt_row - 2),
            "If you feel any information is incorrect please notify the Sysop!");

  caller.send("\r");
  ASSERT_TRUE(caller.wait_exit()) << caller.screen();
  EXPECT_EQ(caller.exit_status(), 0) << caller.local_output();
  EXPECT_EQ(caller.row(prompt_row), "");
  const std::string erase = "\b \b\b \b\b \b\b \b\b \b\b \b\b \b\b \b\b \b";
  EXPECT_TRUE(caller.received().ends_with("< ENTER >" + erase + " \n\r"));
  const std::string& bytes = caller.received();
  for (std::size_t i = 0; i < bytes.size(); ++i) {  // every line end is LF CR
    if (bytes[i] == '\n') {
      EXPECT_EQ(bytes.substr(i, 2), "\n\r") << i;
    } else if (bytes[i] == '\r') {
      EXPECT_TRUE(i > 0 && bytes[i - 1] == '\n') << i;
    }
  }

  if (GetParam() != LineKind::kStdio) {
    // The whole summary in the same words on both screens.
    std::vector<std::string> local = local_lines(caller.local_output());
    ASSERT_GE(local.size(), static_cast<std::size_t>(prompt_row));
    for (int r = 1; r < prompt_row; ++r) EXPECT_EQ(caller.row(r), local[r - 1]) << "row " << r;
  }
}

TEST_P(EveryLine, HangingUpAtThePromptEndsTheCallAtOnce) {
  LineBoard board;
  CallerLine caller(GetParam());
  caller.start(board.run({"QUORVANE_LOCAL=none"}));
  ASSERT_TRUE(caller.wait_for_text("< ENTER >")) << caller.screen();
  const std::string record = board.member_file();
  EXPECT_GE(record.size(), 5u * 82u);  // the caller's record 5 was written before the prompt
  const auto hung_up = std::chrono::steady_clock::now();
  caller.hang_up();
  ASSERT_TRUE(caller.wait_exit(1000));
  EXPECT_LT(std::chrono::steady_clock::now() - hung_up, std::chrono::seconds(1));
  EXPECT_EQ(caller.exit_status(), 0);
  EXPECT_EQ(board.member_file(), record);
}

INSTANTIATE_TEST_SUITE_P(Lines, EveryLine,
                         ::testing::Values(LineKind::kPtyDevice, LineKind::kPtyFd,
                                           LineKind::kSocket, LineKind::kTelnet, LineKind::kStdio,
                                           LineKind::kTcp, LineKind::kTcpTelnet),
                         kind_name);

// A hostile caller on a TCP line: XOFF, then more than the door keeps of a stopped line,
// then the hang-up. The door is stopped in a send at the time (XOFF came first).
class FloodedStoppedLine : public ::testing::TestWithParam<LineKind> {};

TEST_P(FloodedStoppedLine, HangUpStillEndsTheCallWithinASecond) {
  LineBoard board;
  CallerLine caller(GetParam());
  caller.send_raw("\x13");
  caller.start(board.run({"QUORVANE_LOCAL=none"}));
  caller.settle(300);  // the door is up, stopped in its first show
  caller.send_raw(std::string(70000, 'x'));
  ASSERT_TRUE(caller.wait_for_bytes("\x13"));  // the door has asked us to stop, in vain
  const auto hung_up = std::chrono::steady_clock::now();
  caller.hang_up();
  ASSERT_TRUE(caller.wait_exit(3000)) << "the call never ended";
  EXPECT_LT(std::chrono::steady_clock::now() - hung_up, std::chrono::seconds(1));
  EXPECT_EQ(caller.exit_status(), 0);
  EXPECT_GE(board.member_file().size(), 5u * 82u);  // the call went on as after a carrier loss
}

INSTANTIATE_TEST_SUITE_P(Lines, FloodedStoppedLine,
                         ::testing::Values(LineKind::kTcp, LineKind::kTcpTelnet), kind_name);

}  // namespace
void PrintTo(LineKind kind, std::ostream* os) {
  *os << kind_name(::testing::TestParamInfo<LineKind>(kind, 0));
}

}  // namespace quorvane::e2e
