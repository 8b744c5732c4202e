// A call's line in particular cases: telnet's 0xFF and negotiation, a caller who never stops
// sending, the idle limit, the line on standard input and output, the ending signal, colours,
// local calls that never touch the line, an unusable line and a lock wait ended by a hang-up.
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
namespace {

using line_testing::kIac;
using line_testing::kWhen;
using line_testing::LineBoard;
using std::string_literals::operator""s;

TEST(TelnetLine, ClientThatAsksWithoutReadingGetsOneAnswerPerOption) {
  LineBoard board;
  CallerLine caller(LineKind::kTelnet);
  caller.start(board.run({"QUORVANE_LOCAL=none"}));
  ASSERT_TRUE(caller.wait_for_text("< ENTER >")) << caller.screen();
  const std::size_t before = caller.telnet_commands().size();
  // 4 MB of DO TERMINAL-TYPE, none of the answers read meanwhile.
  std::string ask;
  for (int i = 0; i < 1 << 16; ++i) ask += kIac + "\xFD\x18";
  for (int i = 0; i < 21; ++i) caller.send_raw(ask);
  caller.send("\r");  // the closing prompt's erases go out behind every answer still owed
  ASSERT_TRUE(caller.wait_exit());
  EXPECT_EQ(caller.exit_status(), 0);
  const std::vector<std::string>& commands = caller.telnet_commands();
  const std::size_t answers = static_cast<std::size_t>(
      std::count(commands.begin() + static_cast<long>(before), commands.end(), kIac + "\xFC\x18"));
  EXPECT_GE(answers, 1u);
  // What the socket held while the client did not read, and at most one more.
  EXPECT_LT(answers * 3, 1u << 20) << answers;
}

TEST(KeyWait, AnswersACallerWhoNeverStopsSending) {
  LineBoard board;
  CallerLine caller(LineKind::kSocket);
  caller.start(board.run({"QUORVANE_LOCAL=none"}));
  ASSERT_TRUE(caller.wait_for_text("< ENTER >")) << caller.screen();
  const int fd = caller.caller_side_fd();
  std::atomic<bool> stop{false};
  std::thread flood([fd, &stop] {
    const std::string bytes(4096, 'x');
    while (!stop) {
      if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
          errno != EAGAIN && errno != EINTR) {
        return;  // the door has gone
      }
    }
  });
  const bool ended = caller.wait_exit(3000);  // the prompt answered while the flood goes on
  stop = true;
  flood.join();
  ASSERT_TRUE(ended) << "no answer while the caller sends";
  EXPECT_EQ(caller.exit_status(), 0);
}

TEST(IdleLimit, EndsTheCallAsACarrierLossWithTheCallerToldWhy) {
  LineBoard board;
  CallerLine caller(LineKind::kSocket);
  caller.start(board.run({"QUORVANE_LOCAL=none", "QUORVANE_IDLE_SECONDS=1"}));
  ASSERT_TRUE(caller.wait_for_text("< ENTER >")) << caller.screen();
  const auto prompted = std::chrono::steady_clock::now();
  ASSERT_TRUE(caller.wait_exit(4000));
  EXPECT_GE(std::chrono::steady_clock::now() - prompted, std::chrono::milliseconds(900));
  EXPECT_EQ(caller.exit_status(), 0);
  EXPECT_TRUE(caller.wait_for_text("No key for 1 second: the call ends.", 100)) << caller.screen();
  EXPECT_GE(board.member_file().size(), 5u * 82u);
}

TEST(IdleLimit, UnsetMeansNoLimitAndABadValueIsOneLine) {
  {
    LineBoard board;
    CallerLine caller(LineKind::kSocket);
    caller.start(board.run({"QUORVANE_LOCAL=none"}));
    ASSERT_TRUE(caller.wait_for_text("< ENTER >"));
    caller.settle(1500);
    EXPECT_TRUE(caller.running());
    caller.send("\r");
    ASSERT_TRUE(caller.wait_exit());
  }
  LineBoard board;
  CallerLine caller(LineKind::kSocket);
  caller.start(board.run({"QUORVANE_IDLE_SECONDS=soon"}));
  ASSERT_TRUE(caller.wait_exit());
  EXPECT_EQ(caller.exit_status(), 1);
  const std::string out = caller.local_output();
  EXPECT_NE(out.find("QUORVANE_IDLE_SECONDS=soon"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(caller.received(), "");
}

// A host that hands the caller's socket over as standard input and output (inetd style):
// the sysop's copy goes to the controlling terminal when there is one, and never to the
// caller.
TEST(LineOnStandardIo, TheCallerSeesEachLineOnce) {
  for (const bool sysop_terminal : {false, true}) {
    LineBoard board;
    int sysop_master = -1, sysop_slave = -1;
    char sysop_name[256] = "";
    if (sysop_terminal) {
      termios plain{};
      cfmakeraw(&plain);
      ASSERT_EQ(openpty(&sysop_master, &sysop_slave, sysop_name, &plain, nullptr), 0);
    }
    CallerLine caller(LineKind::kTelnet);
    DoorRun run = board.run({"QUORVANE_LINE=telnet:0"});
    // The wrapper opens the sysop's terminal first, which makes it the controlling one.
    run.program = "/bin/sh";
    run.args = {"-c",
                std::string(sysop_terminal ? "exec 4<>\"$1\"; " : "") +
                    "exec \"$0\" DOOR.SYS <&3 >&3 3>&- 4>&-",
                Board::vornaxil(), sysop_name};
    caller.start(run);
    ASSERT_TRUE(caller.wait_for_text("< ENTER >")) << caller.screen();
    caller.send("\r");
    ASSERT_TRUE(caller.wait_exit()) << caller.screen();
    EXPECT_EQ(caller.exit_status(), 0) << caller.local_output();
    const std::string& got = caller.received();
    std::size_t copies = 0;
    for (std::size_t at = 0; (at = got.find("User Name ----=>", at)) != std::string::npos; ++at)
      ++copies;
    EXPECT_EQ(copies, 1u) << sysop_terminal;
    EXPECT_EQ(caller.local_output().find("User Name"), std::string::npos);
    if (sysop_terminal) {
      close(sysop_slave);
      std::string shown;
      char buffer[4096];
      pollfd p{sysop_master, POLLIN, 0};
      while (poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = read(sysop_master, buffer, sizeof buffer);
        if (n <= 0) break;
        shown.append(buffer, static_cast<std::size_t>(n));
      }
      close(sysop_master);
      EXPECT_NE(shown.find("User Name ----=> MARTA QUILL"), std::string::npos)
          << ::testing::PrintToString(shown);
    }
  }
}

// A failure that ends a call on standard input and output reaches standard error (a unit's
// journal) when that is not the line, and never the caller: its line names the board's paths.
TEST(LineOnStandardIo, AFailureReachesStandardErrorUnlessThatIsTheLine) {
  const struct {
    const char* line;
    bool stderr_on_line;  // inetd style: the socket is descriptors 0, 1 and 2
  } cases[] = {
      {"QUORVANE_LINE=telnet:0", false}, {"QUORVANE_LINE=stdio", false},
      {"QUORVANE_LINE=fd:0", false},     {"QUORVANE_LINE=telnet:0", true},
      {"QUORVANE_LINE=stdio", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line) + (c.stderr_on_line ? " 2>&3" : ""));
    LineBoard board;
    // The host's caller log cannot be written: a failure no step handles, naming its path.
    const std::string log = board.dir.file("HOST/CALLERS.TMP");
    ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
    CallerLine caller(LineKind::kTelnet);
    DoorRun run = board.run({c.line, "QUORVANE_LOCAL=none"});
    run.program = "/bin/sh";
    run.args = {
        "-c",
        std::string("exec \"$0\" DOOR.SYS <&3 >&3 ") + (c.stderr_on_line ? "2>&3 " : "") + "3>&-",
        Board::vornaxil()};
    caller.start(run);
    ASSERT_TRUE(caller.wait_exit()) << caller.screen();
    EXPECT_EQ(caller.exit_status(), 1);
    const std::string err = testing::read_bytes(board.dir.file("VORNAXIL.ERR"));
    ASSERT_NE(err.find(log), std::string::npos) << err;
    EXPECT_EQ(caller.received().find(board.dir.path()), std::string::npos) << caller.received();
    const std::string out = caller.local_output();
    if (c.stderr_on_line) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(out, err.substr(0, err.size() - 2) + "\n");
    }
  }
}

TEST(EndingSignal, PutsTheLineBackBeforeTheProgramDies) {
  LineBoard board;
  CallerLine caller(LineKind::kPtyDevice);
  termios before{};
  ASSERT_EQ(tcgetattr(caller.door_side_fd(), &before), 0);
  caller.start(board.run({"QUORVANE_LOCAL=none"}));
  ASSERT_TRUE(caller.wait_for_text("< ENTER >"));
  termios during{};
  ASSERT_EQ(tcgetattr(caller.door_side_fd(), &during), 0);
  EXPECT_FALSE(during.c_lflag & ECHO);
  caller.send_signal(SIGTERM);
  ASSERT_TRUE(caller.wait_exit());
  EXPECT_EQ(caller.exit_status(), 128 + SIGTERM);
  termios after{};
  ASSERT_EQ(tcgetattr(caller.door_side_fd(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST(ColourLine, ExactSequencesAndTheirLookOnTheScreen) {
  LineBoard board;
  board.door[9] = "TRUE";
  CallerLine caller(LineKind::kPtyDevice);
  caller.start(board.run({"QUORVANE_LOCAL=none"}));
  ASSERT_TRUE(caller.wait_for_text("< ENTER >"));
  const std::string e = "\x1b[";
  EXPECT_TRUE(caller.received().starts_with(
      e + "1;37;40mConnect Node -=> " + e + "0m" + e + "1;33;40m2" + e + "0m\n\r" + e +
      "1;37;44mUser Name ----=> " + e + "0m" + e + "1;33;40mMARTA QUILL" + e + "0m\n\r"))
      << ::testing::PrintToString(caller.received().substr(0, 120));
  struct Expect {
    int row, column, foreground, background;
  };
  for (const Expect& x : {Expect{1, 1, 7, 0}, Expect{1, 18, 3, 0}, Expect{2, 1, 7, 4},
                          Expect{2, 18, 3, 0}, Expect{5, 1, 7, 0}}) {
    ScreenCell cell = caller.cell(x.row, x.column);
    EXPECT_EQ(cell.foreground, x.foreground) << x.row << "," << x.column;
    EXPECT_EQ(cell.background, x.background) << x.row << "," << x.column;
    EXPECT_TRUE(cell.bold) << x.row << "," << x.column;
  }
  caller.send("\r");
  ASSERT_TRUE(caller.wait_exit());
}

TEST(TelnetLine, NegotiatesDoublesIacAndTakesKeysOutOfNegotiation) {
  LineBoard board;
  board.door[1] = "J\xFFRGEN QUILL";
  CallerLine caller(LineKind::kTelnet);
  caller.start(board.run({"QUORVANE_LOCAL=none"}));
  ASSERT_TRUE(caller.wait_for_text("< ENTER >")) << caller.screen();
  // Decoded as telnet, the name comes through whole only if 0xFF was doubled on the wire.
  EXPECT_NE(caller.received().find("User Name ----=> J\xFFRGEN QUILL\n\r"), std::string::npos);
  EXPECT_EQ(caller.row(2), "User Name ----=> J\u00A0RGEN QUILL");  // 0xFF in code page 437
  const std::vector<std::string>& commands = caller.telnet_commands();
  for (const std::string& want : {kIac + "\xFB\x01", kIac + "\xFB\x03", kIac + "\xFD\x03"}) {
    EXPECT_NE(std::find(commands.begin(), commands.end(), want), commands.end())
        << ::testing::PrintToString(want);
  }
  // The client's answers and an offer of window size come before the key: none of it is one.
  caller.send_raw(kIac + "\xFD\x01" + kIac + "\xFD\x03" + kIac + "\xFB\x1F" + kIac +
                  "\xFA\x1F\x00\x50\x00\x19"s + kIac + "\xF0");
  caller.settle(300);
  EXPECT_TRUE(caller.running());
  EXPECT_NE(std::find(commands.begin(), commands.end(), kIac + "\xFE\x1F"), commands.end());
  caller.send("\r\n");
  ASSERT_TRUE(caller.wait_exit());
  EXPECT_EQ(caller.exit_status(), 0);
}

TEST(LocalCall, NeverTouchesTheLine) {
  LineBoard board;
  board.door[4] = "0";
  CallerLine caller(LineKind::kPtyDevice);
  caller.start(board.run());
  caller.press_local("\r");
  ASSERT_TRUE(caller.wait_exit()) << caller.local_output();
  EXPECT_EQ(caller.exit_status(), 0);
  EXPECT_EQ(caller.received(), "");
  EXPECT_NE(caller.local_output().find("User Name ----=> MARTA QUILL"), std::string::npos);
}

TEST(LocalCall, IgnoresAnUnusableLineSetting) {
  LineBoard board;
  board.door[4] = "0";
  CallerLine caller(LineKind::kSocket);
  caller.start(board.run({"QUORVANE_LINE=fd:99"}));
  caller.press_local("\r");
  ASSERT_TRUE(caller.wait_exit());
  EXPECT_EQ(caller.exit_status(), 0) << caller.local_output();
}

TEST(RemoteCall, UnusableLineIsOneLineBeforeAnythingIsShown) {
  struct Case {
    const char* line;
    const char* port;
    const char* says;
  };
  for (const Case& c : {Case{"QUORVANE_LINE=fd:99", "1", "QUORVANE_LINE=fd:99"},
                        Case{"QUORVANE_LINE=com", "5", "port 5"},
                        Case{"QUORVANE_LINE=tty:/nonexistent", "1", "/nonexistent"},
                        Case{"QUORVANE_LINE=serial", "1", "QUORVANE_LINE=serial"}}) {
    LineBoard board;
    board.door[5] = c.port;
    CallerLine caller(LineKind::kSocket);
    caller.start(board.run({c.line}));
    ASSERT_TRUE(caller.wait_exit()) << c.line;
    EXPECT_EQ(caller.exit_status(), 1) << c.line;
    const std::string out = caller.local_output();
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_EQ(out.find("Connect Node"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(caller.received(), "");
  }
}

// While another program holds the member file (REBUILD's whole run, say), the call waits for
// it: the sysop is told what the node waits for, and the caller's hang-up ends the call as it
// does at a prompt, instead of leaving the node stuck in the wait.
TEST(LockWait, HangUpEndsTheWaitAndTheConsoleSaysWhatItWaitsFor) {
  LineBoard board;
  std::optional<FileLock> held(std::in_place, board.dir.file("VORNAXIL.DAT"));
  CallerLine caller(LineKind::kSocket);
  caller.start(board.run());
  ASSERT_TRUE(caller.wait_for_text("Downloads")) << caller.screen();
  const auto start = std::chrono::steady_clock::now();
  while (caller.local_output().find("waiting for VORNAXIL.DAT (in use by another program)") ==
             std::string::npos &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    caller.settle(100);
  }
  EXPECT_NE(caller.local_output().find("waiting for VORNAXIL.DAT (in use by another program)"),
            std::string::npos)
      << caller.local_output();
  caller.hang_up();
  ASSERT_TRUE(caller.wait_exit(2000)) << "the node stays stuck in the lock wait";
  EXPECT_EQ(caller.exit_status(), 0);
  EXPECT_EQ(board.member_file(), "");
}

}  // namespace
}  // namespace quorvane::e2e
