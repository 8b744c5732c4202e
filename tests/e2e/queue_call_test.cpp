// Whole remote calls that offer queued downloads: files sent with each protocol by lrzsz and
// received intact by lrzsz's receivers on the caller's side, over a pty and over telnet; the
// queue left right after removals, a wrong protocol key, a hang-up and a killed door; and the
// DSZ command line of the dsz mode.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text.h"
#include "tests/support/caller_line.h"
#include "tests/support/scratch_board.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {
namespace {

enum class Wire { kPty, kSocket, kTelnet };

// The caller on the caller's line of the test support: the far end of a pty (the door opens its
// device) or of a socket pair, raw or carrying telnet. It finds the door's prompts in order,
// and it can hand the line to one of lrzsz's receivers for a transfer.
class QueueCaller {
 public:
  explicit QueueCaller(Wire wire)
      : line_(wire == Wire::kPty      ? LineKind::kPtyDevice
              : wire == Wire::kSocket ? LineKind::kSocket
                                      : LineKind::kTelnet) {}

  void start(const Board& board, const std::vector<std::string>& extra_env) {
    DoorRun run;
    run.dir = board.dir();
    run.env = {"QUORVANE_LOCAL=none"};
    run.env.insert(run.env.end(), extra_env.begin(), extra_env.end());
    line_.start(run);
    line_.close_local_keyboard();  // no local keyboard: end of file at once
  }

  // Reads until `text` appears after the last text found; false on time-out.
  bool expect(std::string_view text, int timeout_ms = 15000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      std::size_t at = line_.received().find(text, cursor_);
      if (at != std::string::npos) {
        cursor_ = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline || !line_.running()) {
        line_.settle(50);  // what the door wrote just before it ended
        at = line_.received().find(text, cursor_);
        if (at == std::string::npos) return false;
        cursor_ = at + text.size();
        return true;
      }
      line_.settle(20);
    }
  }

  void send(std::string_view keys) { line_.send_raw(keys); }

  // Types `keys`, then runs the receiver of the protocol in `dir` on the caller's end until it
  // ends; returns its exit status. The receiver starts at once, as a terminal that starts it
  // by itself would, so it sees everything the door sends from then on (that text is kept for
  // expect() too).
  int send_and_receive(std::string_view keys, char protocol, const std::string& dir,
                       const std::string& name) {
    send(keys);
    return line_.receive_file(protocol, dir, name);
  }

  void hang_up() { line_.hang_up(); }
  void kill_door() { line_.send_signal(SIGKILL); }
  bool wait_exit(int timeout_ms = 15000) { return line_.wait_exit(timeout_ms); }
  int status() const { return line_.exit_status(); }
  const std::string& seen() const { return line_.received(); }
  std::string local_screen() const { return line_.local_output(); }

 private:
  CallerLine line_;
  std::size_t cursor_ = 0;
};

// A board whose member Ann Lee calls remotely on COM1.
class QueueBoard : public Board {
 public:
  QueueBoard() {
    std::vector<std::string> door = door_lines(2, "ANN LEE");
    door[4] = "19200";  // a remote call
    door[5] = "1";
    write_door_file(door);
  }
  std::string queue() const { return read("VORNAXIL.SND"); }
  std::string upper_path(const std::string& name) const { return upper(path(name)); }
};

struct SendCase {
  char protocol;
  Wire wire;
};
// ctest shows the case by its protocol and wire, not as a byte dump.
void PrintTo(const SendCase& c, std::ostream* os) {
  *os << c.protocol
      << (c.wire == Wire::kPty      ? " pty"
          : c.wire == Wire::kSocket ? " socket"
                                    : " telnet");
}

class QueueTransferTest : public ::testing::TestWithParam<SendCase> {};

// The member picks a protocol, both queued files arrive byte for byte, each confirmed
// download is logged, the flag-Y file is deleted and nothing goes back into the queue.
TEST_P(QueueTransferTest, BothFilesArriveIntactAndTheQueueIsLeftRight) {
  const SendCase c = GetParam();
  QueueBoard board;
  // All 256 byte values, and a larger random file (whole XMODEM blocks: XMODEM pads).
  const std::string small = testing::binary_test_bytes(256, 1);
  const std::string large = testing::binary_test_bytes(120 * 1024, 2);
  board.write("ALL.BIN", small);
  board.write("Random.Bin", large);
  board.write("VORNAXIL.SND",
              "BOB|/F/B.ZIP|FOR BOB|N|\r\n"
              "ann lee|" +
                  board.upper_path("ALL.BIN") +
                  "|every byte|N|\r\n"
                  "Ann Lee|" +
                  board.upper_path("RANDOM.BIN") + "|random bytes|Y|\r\n");
  std::filesystem::create_directories(board.path("CALLER"));

  QueueCaller caller(c.wire);
  caller.start(board, {});
  ASSERT_TRUE(caller.expect(" 1 ALL.BIN -=> EVERY BYTE")) << caller.seen();
  ASSERT_TRUE(caller.expect(" 2 RANDOM.BIN -=> RANDOM BYTES"));
  ASSERT_TRUE(caller.expect("<Q>uit "));
  caller.send("d");
  ASSERT_TRUE(caller.expect("<X>modem, <Y>modem, <Z>modem "));
  caller.send(std::string(1, c.protocol));
  // Shown names come from the queue; what goes over the wire is the file's own name.
  struct Sent {
    const char* name;
    const char* description;
    const char* file;
  } files[] = {{"ALL.BIN", "EVERY BYTE", "ALL.BIN"}, {"RANDOM.BIN", "RANDOM BYTES", "Random.Bin"}};
  for (const auto& [name, description, file] : files) {
    ASSERT_TRUE(caller.expect(std::string("Download ") + name + " " + description + " (Y/n) "))
        << caller.seen();
    EXPECT_EQ(caller.send_and_receive("y", c.protocol, board.path("CALLER"), file), 0) << name;
    ASSERT_TRUE(
        caller.expect(std::string(" START YOUR <") + c.protocol + ">MODEM TRANSFER NOW !!!"));
    // The sender may wait out its own end-of-session timeout when the receiver's last bytes
    // cross its exit on a loaded machine; then the door's 5-second wait follows.
    ASSERT_TRUE(caller.expect(std::string("Did you receive ") + name + " ok? (Y/n)", 45000))
        << caller.seen();
    caller.send("y");
  }
  ASSERT_TRUE(caller.expect("<Q>uit "));
  EXPECT_EQ(caller.seen().find(" 1 ALL.BIN", caller.seen().rfind("You have the following")),
            std::string::npos)
      << "sent entries are not listed again";
  caller.send("q");
  ASSERT_TRUE(caller.wait_exit()) << caller.seen();
  EXPECT_EQ(caller.status(), 0) << caller.local_screen();
  EXPECT_EQ(caller.seen().find("< ENTER >"), std::string::npos) << "no closing prompt";

  EXPECT_EQ(board.read("CALLER/ALL.BIN"), small);
  EXPECT_EQ(board.read("CALLER/Random.Bin"), large);
  EXPECT_TRUE(board.exists("ALL.BIN"));
  EXPECT_FALSE(board.exists("Random.Bin")) << "flag Y: deleted once sent";
  EXPECT_EQ(board.queue(), "BOB|/F/B.ZIP|FOR BOB|N|\r\n");
  const std::string log = board.read("HOST/CALLERS.TMP");
  EXPECT_THAT(log, ::testing::ContainsRegex(
                       "        Downloaded EVERY BYTE at [0-9]{2}:[0-9]{2}:[0-9]{2}\r\n"
                       "        Downloaded RANDOM BYTES at [0-9]{2}:[0-9]{2}:[0-9]{2}\r\n$"));
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, QueueTransferTest,
                         ::testing::Values(SendCase{'X', Wire::kPty}, SendCase{'Y', Wire::kPty},
                                           SendCase{'Z', Wire::kPty}, SendCase{'X', Wire::kTelnet},
                                           SendCase{'Y', Wire::kTelnet},
                                           SendCase{'Z', Wire::kTelnet},
                                           SendCase{'Z', Wire::kSocket}),
                         [](const auto& info) {
                           const Wire w = info.param.wire;
                           return std::string(1, info.param.protocol) + (w == Wire::kPty ? "Pty"
                                                                         : w == Wire::kSocket
                                                                             ? "Socket"
                                                                             : "Telnet");
                         });

class QueueMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.write("VORNAXIL.SND",
                "ANN LEE|/F/ONE.ZIP|FIRST|N|\r\n"
                "ANN LEE|/F/TWO.ZIP|SECOND|N|\r\n"
                "BOB|/F/B.ZIP|FOR BOB|N|\r\n"
                "ANN LEE|/F/THREE.ZIP|THIRD|N|\r\n");
  }
  const std::string kAllBack =
      "BOB|/F/B.ZIP|FOR BOB|N|\r\n"
      "ANN LEE|/F/ONE.ZIP|FIRST|N|\r\n"
      "ANN LEE|/F/TWO.ZIP|SECOND|N|\r\n"
      "ANN LEE|/F/THREE.ZIP|THIRD|N|\r\n";
  QueueBoard board;
};

TEST_F(QueueMenuTest, RemovingEntryTwoPutsOneAndThreeBackAtTheEnd) {
  QueueCaller caller(Wire::kTelnet);
  caller.start(board, {});
  ASSERT_TRUE(caller.expect("<Q>uit "));
  caller.send("R");
  ASSERT_TRUE(caller.expect("Enter NUMBER of file to remove -=> "));
  caller.send("2");
  ASSERT_TRUE(
      caller.expect("You have the following files waiting to be downloaded\n\r"
                    " 1 ONE.ZIP -=> FIRST\n\r 3 THREE.ZIP -=> THIRD\n\r\n\r<D>ownload"))
      << caller.seen();
  ASSERT_TRUE(caller.expect("<Q>uit "));
  caller.send("Q");
  ASSERT_TRUE(caller.wait_exit());
  EXPECT_EQ(caller.status(), 0);
  EXPECT_EQ(board.queue(),
            "BOB|/F/B.ZIP|FOR BOB|N|\r\n"
            "ANN LEE|/F/ONE.ZIP|FIRST|N|\r\n"
            "ANN LEE|/F/THREE.ZIP|THIRD|N|\r\n");
}

TEST_F(QueueMenuTest, ProtocolKeyKShowsTheMenuAgain) {
  QueueCaller caller(Wire::kPty);
  caller.start(board, {});
  ASSERT_TRUE(caller.expect("<Q>uit "));
  caller.send("D");
  ASSERT_TRUE(caller.expect("<Z>modem "));
  caller.send("K");
  ASSERT_TRUE(
      caller.expect("K\n\r\n\r\n\r\n\rYou have the following files waiting to be downloaded"))
      << caller.seen();
  ASSERT_TRUE(caller.expect("<Q>uit "));
  EXPECT_EQ(caller.seen().find("START YOUR"), std::string::npos);
  caller.send("Q");
  ASSERT_TRUE(caller.wait_exit());
  EXPECT_EQ(board.queue(), kAllBack);
}

TEST_F(QueueMenuTest, HangUpInTheMenuLeavesEveryPendingEntryInTheQueue) {
  for (Wire wire : {Wire::kPty, Wire::kTelnet}) {
    SetUp();
    QueueCaller caller(wire);
    caller.start(board, {});
    ASSERT_TRUE(caller.expect("<Q>uit "));
    caller.hang_up();
    ASSERT_TRUE(caller.wait_exit());
    EXPECT_EQ(caller.status(), 0);
    EXPECT_EQ(board.queue(), kAllBack);
  }
}

TEST_F(QueueMenuTest, KilledDoorLosesNoEntry) {
  QueueCaller caller(Wire::kPty);
  caller.start(board, {});
  ASSERT_TRUE(caller.expect("<Q>uit "));
  caller.kill_door();
  ASSERT_TRUE(caller.wait_exit());
  EXPECT_EQ(board.queue(), "BOB|/F/B.ZIP|FOR BOB|N|\r\n");  // Ann's entries were out

  // The next call on any node, here a local one by another member, brings them back.
  board.write_door_file(board.door_lines(3, "CY WARD"));
  const CallResult next = board.call(CallOptions().keyboard("\r"));
  EXPECT_EQ(next.status, 0) << next.screen;
  EXPECT_EQ(board.queue(),
            "BOB|/F/B.ZIP|FOR BOB|N|\r\n"
            "ANN LEE|/F/ONE.ZIP|FIRST|N|\r\n"
            "ANN LEE|/F/TWO.ZIP|SECOND|N|\r\n"
            "ANN LEE|/F/THREE.ZIP|THIRD|N|\r\n");
}

// A remote call by Ann on COM2 whose transfers run `script` as the DSZ-compatible program.
void use_dsz_stand_in(QueueBoard& board, const std::string& script) {
  std::vector<std::string> door = board.door_lines(2, "ANN LEE");
  door[4] = "19200";
  door[5] = "2";  // COM2
  board.write_door_file(door);
  board.write("VORNAXIL.CFG", "RATIO=3\r\nCOM2IRQ=3\r\n");
  std::filesystem::create_directories(board.path("BIN"));
  board.write("BIN/dsz", script);
  chmod(board.path("BIN/dsz").c_str(), 0755);
}

// The caller starts the one queued download, then says it did not arrive, and quits.
void start_and_decline_the_download(QueueCaller& caller, QueueBoard& board) {
  caller.start(board,
               {"QUORVANE_TRANSFER=dsz", "PATH=" + board.path("BIN") + ":" + std::getenv("PATH")});
  ASSERT_TRUE(caller.expect("<Q>uit "));
  caller.send("D");
  ASSERT_TRUE(caller.expect("<Z>modem "));
  caller.send("Y");
  ASSERT_TRUE(caller.expect("(Y/n) "));
  caller.send("Y");
  ASSERT_TRUE(caller.expect("ok? (Y/n)"));
  caller.send("N");  // not received: the entry stays pending
  ASSERT_TRUE(caller.expect("<Q>uit "));
  caller.send("Q");
  ASSERT_TRUE(caller.wait_exit());
}

TEST(QueueDszTest, DszModeRunsTheDszCommandLineAsAnArgumentVector) {
  QueueBoard board;
  // The stand-in records its arguments, one a line.
  use_dsz_stand_in(board, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"\n");
  board.write("A B.ZIP", "x");
  board.write("VORNAXIL.SND", "ANN LEE|" + board.upper_path("A B.ZIP") + "|SPACED|N|\r\n");

  QueueCaller caller(Wire::kPty);
  ASSERT_NO_FATAL_FAILURE(start_and_decline_the_download(caller, board));
  EXPECT_EQ(board.read("BIN/argv"), "portx\n2f8,3\nsb\n" + board.path("A B.ZIP") + "\n");
  EXPECT_EQ(board.queue(), "ANN LEE|" + board.upper_path("A B.ZIP") + "|SPACED|N|\r\n");
  EXPECT_EQ(board.read("HOST/CALLERS.TMP").find("Downloaded"), std::string::npos);
}

// Root takes a call in a board of another account whose queued file was swapped for a link to
// a file only root may read: the transfer runs as the board's account and cannot send it.
TEST(QueueAccountTest, RootsCallSendsAQueuedLinkWithTheBoardsRightsOnly) {
  testing::OtherAccount account;
  if (!account.available()) GTEST_SKIP() << account.why();
  testing::ScratchDir root_only;
  ASSERT_EQ(chmod(root_only.path().c_str(), 0755), 0);
  const std::string secret = root_only.file("shadow");
  testing::write_bytes(secret, "root's secret\n");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);

  QueueBoard board;
  // The stand-in keeps its account and what it could read of the file.
  use_dsz_stand_in(board,
                   "#!/bin/sh\nd=\"$(dirname \"$0\")\"\nid -u > \"$d/uid\"\n"
                   "cat \"$4\" > \"$d/sent\" 2>/dev/null\nexit 0\n");
  ASSERT_EQ(symlink(secret.c_str(), board.path("QUEUED.ZIP").c_str()), 0);
  board.write("VORNAXIL.SND", "ANN LEE|" + board.upper_path("QUEUED.ZIP") + "|SWAPPED|N|\r\n");
  account.give_tree(board.dir());

  QueueCaller caller(Wire::kSocket);
  ASSERT_NO_FATAL_FAILURE(start_and_decline_the_download(caller, board));
  EXPECT_EQ(board.read("BIN/uid"), std::to_string(account.uid()) + "\n");
  EXPECT_EQ(board.read("BIN/sent"), "");
}

}  // namespace
}  // namespace quorvane::e2e
