#include "door/transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

#include "door/serial/line.h"
#include "platform/error.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::ScratchDir;

TEST(TransferArguments, ProgramsAndDszCommandLines) {
  struct Case {
    TransferMode mode;
    char protocol;
    int port;
    const char* irq;
    const char* path;
    std::vector<std::string> argv;
  } cases[] = {
      {TransferMode::kLrzsz, 'X', 1, "4", "/F/A.ZIP", {"sx", "/F/A.ZIP"}},
      {TransferMode::kLrzsz, 'Y', 1, "4", "/F/A.ZIP", {"sb", "/F/A.ZIP"}},
      {TransferMode::kLrzsz, 'Z', 1, "4", "/F/A.ZIP", {"sz", "/F/A.ZIP"}},
      // A name that would read as an option is made a plain relative path.
      {TransferMode::kLrzsz, 'Z', 1, "4", "-R.ZIP", {"sz", "./-R.ZIP"}},
      {TransferMode::kDsz, 'Z', 1, "4", "/F/A.ZIP", {"dsz", "portx", "3f8,4", "sz", "/F/A.ZIP"}},
      {TransferMode::kDsz, 'Y', 2, "3", "/F/A.ZIP", {"dsz", "portx", "2f8,3", "sb", "/F/A.ZIP"}},
      {TransferMode::kDsz, 'X', 3, "0", "/F/A.ZIP", {"dsz", "portx", "3e8,0", "sc", "/F/A.ZIP"}},
      {TransferMode::kDsz, 'Z', 4, "5", "/F/A.ZIP", {"dsz", "portx", "2e8,5", "sz", "/F/A.ZIP"}},
      {TransferMode::kDsz,
       'Z',
       0x3f8,
       "7",
       "/F/A.ZIP",
       {"dsz", "portx", "3f8,7", "sz", "/F/A.ZIP"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transfer_arguments(c.mode, c.protocol, c.port, c.irq, c.path), c.argv)
        << c.protocol << " port " << c.port << " " << c.path;
  }
}

TEST(TransferArguments, PortNumberFromTheDoorLine) {
  EXPECT_EQ(port_number(2), 2);
  EXPECT_EQ(port_number(2.5), 2);
  EXPECT_EQ(port_number(3.5), 4);
  EXPECT_EQ(port_number(-1), -1);
  // Values no port number can hold are 0, not a wrapped or undefined conversion.
  EXPECT_EQ(port_number(1e30), 0);
  EXPECT_EQ(port_number(-1e30), 0);
  EXPECT_EQ(port_number(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(TransferMode, FromEnvironment) {
  unsetenv("QUORVANE_TRANSFER");
  EXPECT_EQ(transfer_mode(), TransferMode::kLrzsz);
  setenv("QUORVANE_TRANSFER", "dsz", 1);
  EXPECT_EQ(transfer_mode(), TransferMode::kDsz);
  setenv("QUORVANE_TRANSFER", "kermit", 1);
  EXPECT_THROW(transfer_mode(), FatalError);
  unsetenv("QUORVANE_TRANSFER");
}

// Starts lrzsz's receiver for the protocol in `dir`, talking on `fd`.
pid_t start_receiver(char protocol, int fd, const std::string& dir, const std::string& name) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 0);
    dup2(fd, 1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    testing::exec_receiver(dir, protocol, name);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return testing::exit_status(status);
}

// The caller's telnet client between the door's socket and the receiver: undoes the door's
// 0xFF doubling, doubles the receiver's 0xFF, and slips telnet commands into its stream.
void telnet_client(int door_side, int receiver_side) {
  bool iac = false;
  bool first = true;
  pollfd fds[2] = {{door_side, POLLIN, 0}, {receiver_side, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, 20000) <= 0) return;
    char buf[8192];
    if (fds[0].revents) {
      ssize_t n = read(door_side, buf, sizeof buf);
      if (n <= 0) return;
      std::string data;
      for (ssize_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(buf[i]);
        if (iac) {
          if (c == 0xFF) data += buf[i];
          iac = false;
        } else if (c == 0xFF) {
          iac = true;
        } else {
          data += buf[i];
        }
      }
      if (write(receiver_side, data.data(), data.size()) < 0) return;
    }
    if (fds[1].revents) {
      ssize_t n = read(receiver_side, buf, sizeof buf);
      if (n <= 0) return;
      std::string out = first ? "\xff\xfb\x01\xff\xf1" : "";  // WILL ECHO, NOP
      first = false;
      for (ssize_t i = 0; i < n; ++i) {
        out += buf[i];
        if (static_cast<unsigned char>(buf[i]) == 0xFF) out += buf[i];
      }
      if (write(door_side, out.data(), out.size()) < 0) return;
    }
  }
}

struct TransferCase {
  char protocol;
  bool telnet;
};
// ctest shows the case by its protocol and line, not as a byte dump.
void PrintTo(const TransferCase& c, std::ostream* os) {
  *os << c.protocol << (c.telnet ? " telnet" : " raw");
}

// The transfer programs report their progress on standard error; the test run stays quiet.
class RealTransfer : public ::testing::TestWithParam<TransferCase> {
 protected:
  void SetUp() override {
    saved_stderr_ = dup(2);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    close(null_fd);
  }
  void TearDown() override {
    dup2(saved_stderr_, 2);
    close(saved_stderr_);
  }

 private:
  int saved_stderr_ = -1;
};

// Both files arrive byte for byte: one with all 256 byte values, one of random bytes larger
// than any buffer on the way. (Sizes are whole XMODEM blocks: XMODEM pads the last block.)
TEST_P(RealTransfer, FilesArriveIntact) {
  const TransferCase c = GetParam();
  ScratchDir dir;
  const std::string received = dir.file("in");
  ASSERT_EQ(mkdir(received.c_str(), 0755), 0);
  for (std::size_t size : {std::size_t{256}, std::size_t{150 * 1024}}) {
    const std::string name = "F" + std::to_string(size) + ".BIN";
    const std::string bytes = testing::binary_test_bytes(size, static_cast<unsigned>(size));
    testing::write_bytes(dir.file(name), bytes);

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The driver keeps its line non-blocking; the transfer program must not see that.
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    std::unique_ptr<Line> line = make_fd_line(sv[0], sv[0], true, c.telnet);
    int client[2] = {-1, -1};
    std::thread relay;
    pid_t receiver;
    if (c.telnet) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, client), 0);
      receiver = start_receiver(c.protocol, client[1], received, name);
      close(client[1]);
      relay = std::thread(telnet_client, sv[1], client[0]);
    } else {
      receiver = start_receiver(c.protocol, sv[1], received, name);
    }
    const int status = run_transfer(
        line.get(), transfer_arguments(TransferMode::kLrzsz, c.protocol, 1, "4", dir.file(name)));
    EXPECT_EQ(status, 0);
    EXPECT_NE(fcntl(sv[0], F_GETFL) & O_NONBLOCK, 0) << "descriptor flags put back";
    if (c.telnet) {
      EXPECT_EQ(wait_status(receiver), 0);
      shutdown(sv[1], SHUT_RDWR);
      relay.join();
      close(client[0]);
    } else {
      EXPECT_EQ(wait_status(receiver), 0);
    }
    close(sv[1]);
    EXPECT_EQ(testing::read_bytes(received + "/" + name), bytes) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, RealTransfer,
                         ::testing::Values(TransferCase{'X', false}, TransferCase{'Y', false},
                                           TransferCase{'Z', false}, TransferCase{'X', true},
                                           TransferCase{'Y', true}, TransferCase{'Z', true}),
                         [](const auto& info) {
                           return std::string(1, info.param.protocol) +
                                  (info.param.telnet ? "Telnet" : "Raw");
                         });

// On a pty the program talks to the relay's pipes, not the pty (whose queues it would flush),
// and the line is left as it was.
TEST(RunTransfer, PtyLineGoesThroughTheRelayAndKeepsItsSettings) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
  std::unique_ptr<Line> line = make_fd_line(slave, slave, true, false);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  EXPECT_EQ(run_transfer(line.get(), {"sh", "-c", "test ! -t 0 && test ! -t 1 && printf ok"}), 0);
  char buf[16] = {};
  pollfd p{master, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(read(master, buf, sizeof buf))), "ok");
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_NE(fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
  close(master);
}

TEST(RunTransfer, ProgramThatCannotStart) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::unique_ptr<Line> line = make_fd_line(sv[0], sv[0], true, true);
  EXPECT_EQ(run_transfer(line.get(), {"no-such-transfer-program-here", "X"}), -1);
  close(sv[1]);
}

}  // namespace
}  // namespace quorvane
