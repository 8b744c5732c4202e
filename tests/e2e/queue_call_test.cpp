// Whole remote calls that offer queued downloads: files sent with each protocol by lrzsz and
// received intact by lrzsz's receivers on the caller's side, over a pty and over telnet; the
// queue left right after removals, a wrong protocol key, a hang-up and a killed door; and the
// DSZ command line of the dsz mode.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "tests/support/scratch_board.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace quorvane::e2e {
namespace {

enum class Wire { kPty, kSocket, kTelnet };

constexpr unsigned char kIac = 255;

// The caller: the far end of a pty (the door opens its device, QUORVANE_LINE=tty:PATH) or of a
// socket pair, raw or carrying telnet (descriptor 3, QUORVANE_LINE=fd:3 or telnet:3). It reads what
// the door sends as data (telnet commands taken out) and finds prompts in order, and it can hand
// the line to one of lrzsz's receivers for a transfer.
class QueueCaller {
 public:
  explicit QueueCaller(Wire wire) : wire_(wire) {
    if (wire == Wire::kPty) {
      char name[256];
      if (openpty(&caller_fd_, &door_fd_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty");
      slave_path_ = name;
    } else {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair");
      door_fd_ = sv[0];
      caller_fd_ = sv[1];
    }
    fcntl(caller_fd_, F_SETFD, FD_CLOEXEC);
    fcntl(door_fd_, F_SETFD, FD_CLOEXEC);
  }
  ~QueueCaller() {
    hang_up();
    if (pid_ > 0 && !wait_exit(5000)) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (door_fd_ >= 0) close(door_fd_);
  }

  void start(const Board& board, const std::vector<std::string>& extra_env) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      if (entry.starts_with("QUORVANE_")) continue;
      bool replaced = false;
      for (const std::string& extra : extra_env)
        replaced |= entry.starts_with(extra.substr(0, extra.find('=') + 1));
      if (!replaced) env.emplace_back(entry);
    }
    env.push_back("QUORVANE_LOCAL=none");
    env.push_back(wire_ == Wire::kPty      ? "QUORVANE_LINE=tty:" + slave_path_
                  : wire_ == Wire::kSocket ? std::string("QUORVANE_LINE=fd:3")
                                           : std::string("QUORVANE_LINE=telnet:3"));
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> c_env;
    for (std::string& e : env) c_env.push_back(e.data());
    c_env.push_back(nullptr);
    std::string program = Board::vornaxil();
    std::string door = "DOOR.SYS";
    char* argv[] = {program.data(), door.data(), nullptr};
    output_path_ = board.path("local-screen.txt");

    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int null_in = open("/dev/null", O_RDONLY);
      int out = open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null_in, 0);
      dup2(out, 1);
      dup2(out, 2);
      if (wire_ != Wire::kPty) {
        if (door_fd_ == 3)
          fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
        else
          dup2(door_fd_, 3);
      }
      if (chdir(board.dir().c_str()) != 0) _exit(126);
      execve(argv[0], argv, c_env.data());
      _exit(127);
    }
    if (wire_ != Wire::kPty) {
      close(door_fd_);  // the door holds its end now
      door_fd_ = -1;
    }
  }

  // Reads until `text` appears after the last text found; false on time-out.
  bool expect(std::string_view text, int timeout_ms = 15000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      std::size_t at = seen_.find(text, cursor_);
      if (at != std::string::npos) {
        cursor_ = at + text.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0 || !pump(static_cast<int>(left))) return false;
    }
  }

  void send(std::string_view keys) {
    if (::write(caller_fd_, keys.data(), keys.size()) < 0) throw std::runtime_error("send");
  }

  // Types `keys`, then runs the receiver of the protocol in `dir` on the caller's end until it
  // ends; returns its exit status. The receiver starts at once, as a terminal that starts it
  // by itself would, so it sees everything the door sends from then on (that text is kept for
  // expect() too). On telnet the caller's client undoes the door's 0xFF doubling and doubles
  // the receiver's 0xFF, as a telnet client in binary mode does.
  int send_and_receive(std::string_view keys, char protocol, const std::string& dir,
                       const std::string& name) {
    send(keys);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      throw std::runtime_error("socketpair");
    pid_t receiver = fork();
    if (receiver == 0) {
      dup2(sv[1], 0);
      dup2(sv[1], 1);
      int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 2);
      testing::exec_receiver(dir, protocol, name);
    }
    close(sv[1]);
    pollfd fds[2] = {{caller_fd_, POLLIN, 0}, {sv[0], POLLIN, 0}};
    char buf[8192];
    for (;;) {
      if (poll(fds, 2, 60000) <= 0) break;
      if (fds[1].revents) {
        ssize_t n = read(sv[0], buf, sizeof buf);
        if (n <= 0) break;  // the receiver has ended
        std::string out(buf, static_cast<std::size_t>(n));
        if (wire_ == Wire::kTelnet) out = double_iac(out);
        send(out);
      }
      if (fds[0].revents) {
        ssize_t n = read(caller_fd_, buf, sizeof buf);
        if (n <= 0) break;
        std::string data = decode(std::string_view(buf, static_cast<std::size_t>(n)));
        seen_ += data;
        if (::write(sv[0], data.data(), data.size()) < 0) break;
      }
    }
    close(sv[0]);
    int status = 0;
    waitpid(receiver, &status, 0);
    return testing::exit_status(status);
  }

  void hang_up() {
    if (caller_fd_ >= 0) close(caller_fd_);
    caller_fd_ = -1;
  }
  void kill_door() { ::kill(pid_, SIGKILL); }

  bool wait_exit(int timeout_ms = 15000) {
    if (pid_ <= 0) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = testing::exit_status(status);
        pid_ = -1;
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (caller_fd_ >= 0)
        pump(50);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  int status() const { return status_; }
  const std::string& seen() const { return seen_; }
  std::string local_screen() const { return testing::read_bytes(output_path_); }

 private:
  static std::string double_iac(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
      out += c;
      if (static_cast<unsigned char>(c) == kIac) out += c;
    }
    return out;
  }

  // The door's data without its telnet commands (IAC IAC is one 0xFF).
  std::string decode(std::string_view bytes) {
    if (wire_ != Wire::kTelnet) return std::string(bytes);
    std::string out;
    for (char ch : bytes) {
      unsigned char c = static_cast<unsigned char>(ch);
      switch (telnet_state_) {
        case 0:
          if (c == kIac)
            telnet_state_ = 1;
          else
            out += ch;
          break;
        case 1:
          if (c == kIac) {
            out += ch;
            telnet_state_ = 0;
          } else if (c >= 251) {
            telnet_state_ = 2;  // WILL, WONT, DO, DONT and their option
          } else {
            telnet_state_ = 0;
          }
          break;
        default:
          telnet_state_ = 0;
      }
    }
    return out;
  }

  bool pump(int timeout_ms) {
    if (caller_fd_ < 0) return false;
    pollfd p{caller_fd_, POLLIN, 0};
    if (poll(&p, 1, std::min(timeout_ms, 100)) < 0) return false;
    if (!(p.revents & (POLLIN | POLLHUP))) return true;
    char buf[8192];
    ssize_t n = read(caller_fd_, buf, sizeof buf);
    if (n <= 0) return false;
    seen_ += decode(std::string_view(buf, static_cast<std::size_t>(n)));
    return true;
  }

  Wire wire_;
  int caller_fd_ = -1;
  int door_fd_ = -1;
  std::string slave_path_;
  std::string output_path_;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string seen_;
  std::size_t cursor_ = 0;
  int telnet_state_ = 0;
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

TEST(QueueDszTest, DszModeRunsTheDszCommandLineAsAnArgumentVector) {
  QueueBoard board;
  std::vector<std::string> door = board.door_lines(2, "ANN LEE");
  door[4] = "19200";
  door[5] = "2";  // COM2
  board.write_door_file(door);
  board.write("VORNAXIL.CFG", "RATIO=3\r\nCOM2IRQ=3\r\n");
  // The stand-in records its arguments, one a line.
  std::filesystem::create_directories(board.path("BIN"));
  board.write("BIN/dsz", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"\n");
  chmod(board.path("BIN/dsz").c_str(), 0755);
  board.write("A B.ZIP", "x");
  board.write("VORNAXIL.SND", "ANN LEE|" + board.upper_path("A B.ZIP") + "|SPACED|N|\r\n");

  QueueCaller caller(Wire::kPty);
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
  EXPECT_EQ(board.read("BIN/argv"), "portx\n2f8,3\nsb\n" + board.path("A B.ZIP") + "\n");
  EXPECT_EQ(board.queue(), "ANN LEE|" + board.upper_path("A B.ZIP") + "|SPACED|N|\r\n");
  EXPECT_EQ(board.read("HOST/CALLERS.TMP").find("Downloaded"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::e2e
