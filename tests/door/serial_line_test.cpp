// The lines under the serial driver: QUORVANE_LINE settings and their errors, a pty as the
// caller's terminal device end to end, and a socket whose peer goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "door/serial/line.h"
#include "door/serial/serial_driver.h"
#include "door/serial/tty.h"
#include "platform/console.h"
#include "platform/error.h"

namespace quorvane {
namespace {

// Sets an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    // The old value is copied because the pointer from getenv can stop being valid once setenv
    // runs. had_ keeps an unset variable apart from an empty one, so the destructor unsets it
    // rather than leaving it empty.
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Not copied: the name must outlive this object, as the string literals passed here do.
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Returns the message of the FatalError that f throws. If nothing is thrown, "(no error)" holds
// none of the words the tests look for, so the missing error fails the check; any other exception
// passes through.
std::string fatal_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(LineSetting, Parses) {
  struct Case {
    const char* value;
    LineKind kind;
    const char* path;
    int fd;
  };
  // An empty value means the same as com, fd stays -1 unless the setting names a descriptor, and 0
  // is a valid one.
  const Case cases[] = {
      {"com", LineKind::kCom, "", -1},        {"", LineKind::kCom, "", -1},
      {"stdio", LineKind::kStdio, "", -1},    {"fd:3", LineKind::kFd, "", 3},
      {"telnet:0", LineKind::kTelnet, "", 0}, {"tty:/dev/pts/7", LineKind::kTty, "/dev/pts/7", -1}};
  for (const Case& c : cases) {
    LineSetting s = parse_line_setting(c.value);
    EXPECT_EQ(s.kind, c.kind) << c.value;
    EXPECT_EQ(s.path, c.path) << c.value;
    EXPECT_EQ(s.fd, c.fd) << c.value;
  }
}

TEST(LineSetting, UnusableValuesAreOneClearLine) {
  for (const char* value : {"modem", "fd:", "fd:x", "fd:3x", "fd:-1", "telnet:", "tty:", "COM"}) {
    std::string text = fatal_text([&] { parse_line_setting(value); });
    EXPECT_NE(text.find(std::string("QUORVANE_LINE=") + value), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

TEST(OpenLine, ComNeedsAPortOneToFourAndADevice) {
  const LineSetting com;
  EXPECT_NE(fatal_text([&] { open_line(com, 5); }).find("port 5"), std::string::npos);
  // 0x3F8 is 1016 in decimal. describe_port takes such a base address as a port, but a com line
  // accepts ports 1 to 4 only.
  EXPECT_NE(fatal_text([&] { open_line(com, 0x3F8); }).find("port 1016"), std::string::npos);
  ScopedEnv device("QUORVANE_COM2", "/nonexistent/ttyS1");
  std::string text = fatal_text([&] { open_line(com, 2); });
  EXPECT_NE(text.find("/nonexistent/ttyS1"), std::string::npos) << text;
  EXPECT_NE(text.find("QUORVANE_COM2"), std::string::npos) << text;
}

TEST(OpenLine, UnusableDescriptorsAndDevices) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::string closed = fatal_text([] { open_line(parse_line_setting("fd:987"), 1); });
  EXPECT_NE(closed.find("987"), std::string::npos) << closed;
  // The read end of a pipe is open but cannot be written, so this error has to come from checking
  // the direction, unlike 987, which is expected not to be open at all.
  std::string one_way =
      fatal_text([&] { open_line(parse_line_setting("fd:" + std::to_string(pipe_fds[0])), 1); });
  EXPECT_NE(one_way.find("reading and writing"), std::string::npos) << one_way;
  std::string not_tty = fatal_text([] { open_line(parse_line_setting("tty:/dev/null"), 1); });
  EXPECT_NE(not_tty.find("not a terminal"), std::string::npos) << not_tty;
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// A pty: the test holds the caller's side (master), the driver opens the device by path.
struct PtyLine : ::testing::Test {
  int master = -1;
  int slave = -1;
  std::string path;
  void SetUp() override {
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
  }
  void TearDown() override {
    // -1 marks a side that a test closed itself, as HangUpIsCarrierLoss does; closing it again
    // could hit a descriptor number that has been reused.
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // Ends at want bytes, at a timeout, or on a hang-up or error. One read can bring more than want,
  // so unexpected extra output shows up in the caller's comparison.
  std::string read_master(std::size_t want, int timeout_ms = 2000) {
    std::string got;
    char buf[256];
    while (got.size() < want) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) break;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Drains the driver first and polls only when bytes are still missing, because bytes already in
  // the ring would not wake the poll. 200 rounds of 10 ms limit a failure to about 2 seconds.
  std::string read_driver(SerialDriver& driver, std::size_t want) {
    std::string got;
    for (int i = 0; i < 200 && got.size() < want; ++i) {
      while (driver.data_waiting()) got.push_back(static_cast<char>(driver.read_byte()));
      if (got.size() < want) {
        pollfd p{driver.poll_fd(), POLLIN, 0};
        poll(&p, 1, 10);
      }
    }
    return got;
  }
};

TEST_F(PtyLine, RawBytesBothWaysAtThePortSpeedAndSettingsRestored) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // Echo must be on beforehand; otherwise raw mode and the restored settings could not be told
  // apart by it.
  ASSERT_TRUE(before.c_lflag & ECHO);
  const std::uint32_t speed_before = tty_output_speed(slave);
  {
    ScopedEnv line("QUORVANE_LINE", "tty:" + path);
    SerialDriver driver;
    driver.open(1, 0, 8, 0, 14400, 3);
    ASSERT_TRUE(driver.in_use());
    EXPECT_EQ(tty_output_speed(slave), 14400u);  // no B-constant for it: set exactly
    EXPECT_EQ(driver.poll_timeout_ms(), -1);     // a pty's hang-up wakes poll itself

    driver.send_text("Name\n\r\xFF");
    EXPECT_EQ(read_master(7), "Name\n\r\xFF");  // no CR LF translation, 0xFF untouched
    // In a terminal's usual mode 0x03 would raise a signal, 0x7F would edit the line and \r would
    // arrive as \n, so four unchanged bytes show that raw mode is on.
    ASSERT_EQ(write(master, "y\r\x03\x7F", 4), 4);
    EXPECT_EQ(read_driver(driver, 4), "y\r\x03\x7F");  // no echo, no signals, no CR mapping
    EXPECT_EQ(read_master(1, 100), "");                // nothing echoed
    driver.close();
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(tty_output_speed(slave), speed_before);
}

TEST_F(PtyLine, SpeedZeroLeavesSpeedAndFormatAlone) {
  termios host{};
  ASSERT_EQ(tcgetattr(slave, &host), 0);
  host.c_cflag = (host.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &host), 0);
  ASSERT_EQ(tcgetattr(slave, &host), 0);  // a pty keeps 8 bits without parity: stop bits show it
  ASSERT_TRUE(host.c_cflag & CSTOPB);
  const std::uint32_t speed_before = tty_output_speed(slave);
  // If the pty already ran at 2400, the later change to 2400 would prove nothing.
  ASSERT_NE(speed_before, 2400u);
  const tcflag_t format = CSIZE | PARENB | PARODD | CSTOPB;
  SerialDriver driver;
  driver.open_on(open_line(parse_line_setting("tty:" + path), 1), 1, 0, 8, 0, 0, 3);
  termios during{};
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_EQ(tty_output_speed(slave), speed_before);
  EXPECT_EQ(during.c_cflag & format, host.c_cflag & format);
  // With a speed: 8 data bits, no parity, one stop bit.
  driver.open_on(open_line(parse_line_setting("tty:" + path), 1), 1, 0, 8, 0, 2400, 3);
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_EQ(tty_output_speed(slave), 2400u);
  EXPECT_EQ(during.c_cflag & format, static_cast<tcflag_t>(CS8));
}

TEST_F(PtyLine, HangUpIsCarrierLoss) {
  SerialDriver driver;
  driver.open_on(open_line(parse_line_setting("tty:" + path), 1), 1, 0, 8, 0, 19200, 3);
  EXPECT_FALSE(driver.carrier_lost());  // a pty has no DCD: present until hang-up
  close(master);
  master = -1;
  pollfd p{driver.poll_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);  // the hang-up wakes a key wait
  driver.receive();
  EXPECT_TRUE(driver.carrier_lost());
  EXPECT_FALSE(driver.data_waiting());
  driver.send_text("nobody is there");  // gives up at once instead of blocking
  driver.close();
}

TEST_F(PtyLine, ACrashPutsTheSettingsBack) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  const std::string device = path;
  // The block runs in a child process that dies on the fault, so the driver's destructor is
  // skipped and the settings must be restored while the signal is handled. The parent sees the
  // result through its own slave descriptor on the same terminal.
  EXPECT_DEATH(
      {
        SerialDriver driver;
        driver.open_on(open_line(parse_line_setting("tty:" + device), 1), 1, 0, 8, 0, 14400, 3);
        // A real fault, which no sanitizer turns into an exit of its own first.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
      },
      "");
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

// The line and the sysop's console each change a terminal; whichever order they end in, and
// however the process ends, both are put back.
TEST_F(PtyLine, LineAndConsoleArePutBackOnEveryEnd) {
  enum class End { kSignalAfterConsoleClosed, kSignalWithBoth, kExit };
  for (End end : {End::kSignalAfterConsoleClosed, End::kSignalWithBoth, End::kExit}) {
    int console_master = -1, console_slave = -1;
    char console_name[128];
    ASSERT_EQ(openpty(&console_master, &console_slave, console_name, nullptr, nullptr), 0);
    termios line_before{}, console_before{};
    ASSERT_EQ(tcgetattr(slave, &line_before), 0);
    ASSERT_EQ(tcgetattr(console_slave, &console_before), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("QUORVANE_LOCAL", (std::string("tty:") + console_name).c_str(), 1);
      // Both objects live on the heap because neither std::exit nor a signal destroys heap
      // objects: where they are not deleted, putting the terminals back must come from exit or
      // signal handling.
      auto* console = new Console;
      auto* driver = new SerialDriver;
      driver->open_on(open_line(parse_line_setting("tty:" + path), 1), 1, 0, 8, 0, 14400, 3);
      if (end == End::kExit) std::exit(0);
      // Closing the console first must leave the line's own restoring on SIGTERM in place.
      if (end == End::kSignalAfterConsoleClosed) delete console;
      raise(SIGTERM);
      // Reached only if the signal does not end the process; _exit skips exit handlers, so they
      // cannot do the restoring in its place.
      _exit(0);
    }
    int status = 0;
    // The settings may be compared only after the child has ended, when its restoring is done.
    waitpid(pid, &status, 0);
    termios line_after{}, console_after{};
    ASSERT_EQ(tcgetattr(slave, &line_after), 0);
    ASSERT_EQ(tcgetattr(console_slave, &console_after), 0);
    EXPECT_EQ(line_after.c_lflag, line_before.c_lflag) << static_cast<int>(end);
    EXPECT_EQ(cfgetospeed(&line_after), cfgetospeed(&line_before)) << static_cast<int>(end);
    EXPECT_EQ(console_after.c_lflag, console_before.c_lflag) << static_cast<int>(end);
    close(console_master);
    close(console_slave);
  }
}

TEST_F(PtyLine, InheritedDescriptorIsPutBackAndLeftOpen) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  {
    SerialDriver driver;
    // An fd: line works on the test's own slave descriptor instead of opening the device, so the
    // driver must restore the terminal but not close the descriptor.
    driver.open_on(open_line(parse_line_setting("fd:" + std::to_string(slave)), 1), 1, 0, 8, 0, 0,
                   3);
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & (ECHO | ICANON));
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);  // still open: the host's descriptor
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(PtyLine, SettingsSavedAroundATransfer) {
  SerialDriver driver;
  driver.open_on(open_line(parse_line_setting("tty:" + path), 1), 1, 0, 8, 0, 0, 3);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  {
    // Takes the settings now and puts them back at the end of the block. They must return to the
    // raw ones of the open line, not to those the host had before.
    SavedLineSettings saved(*driver.line());
    termios changed = raw;
    changed.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &changed), 0);  // as a transfer program might
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, raw.c_lflag);
}

TEST(SocketLine, InheritedDescriptorBecomesCloseOnExec) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  for (const char* kind : {"fd:", "telnet:"}) {
    // Clears the flag again for the second kind, so each is checked by itself. That this call then
    // succeeds also shows that the first line did not close the descriptor when it was destroyed.
    ASSERT_EQ(fcntl(sv[0], F_SETFD, 0), 0);  // as a host hands it over
    std::unique_ptr<Line> line = open_line(parse_line_setting(kind + std::to_string(sv[0])), 1);
    EXPECT_TRUE(fcntl(sv[0], F_GETFD) & FD_CLOEXEC) << kind;
  }
  close(sv[0]);
  close(sv[1]);
}

TEST(SocketLine, PeerGoneIsCarrierLossAndSendsGiveUpWithoutSigpipe) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  SerialDriver driver;
  driver.open_on(open_line(parse_line_setting("fd:" + std::to_string(sv[0])), 1), 1, 0, 8, 0, 0, 3);
  ASSERT_EQ(write(sv[1], "ab", 2), 2);
  close(sv[1]);
  // Writing to a socket whose peer is gone raises SIGPIPE, which kills a process by default, so
  // the signal has to be held off and the failed write turned into a carrier loss.
  driver.send_text(std::string(100000, 'x'));  // EPIPE, not a killed process
  EXPECT_TRUE(driver.carrier_lost());
  driver.close();
  close(sv[0]);
}

}  // namespace
}  // namespace quorvane
