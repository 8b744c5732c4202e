#include "door/terminal/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "door/serial/line.h"
#include "door/serial/serial_driver.h"
#include "platform/console.h"
#include "platform/error.h"

namespace quorvane {
namespace {

// Everything readable on fd within a short moment.
std::string drain(int fd, int settle_ms = 50) {
  std::string out;
  pollfd p{fd, POLLIN, 0};
  // The timeout starts afresh after each chunk, so the drain ends settle_ms after the last byte,
  // not after the first. A hang-up with nothing left to read reports no POLLIN and ends the loop
  // too.
  while (poll(&p, 1, settle_ms) > 0 && (p.revents & POLLIN)) {
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// ASSERT_EQ returns only from put() itself: a failed or short write marks the test as failed, but
// the calling test runs on.
void put(int fd, std::string_view bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The caller's side of a line: a socket pair, the door's end inside a serial driver.
struct CallerLine {
  SerialDriver driver;
  int caller = -1;

  // SOCK_SEQPACKET keeps each write a packet of its own, so the caller can count them.
  explicit CallerLine(int type = SOCK_STREAM) {
    int sv[2];
    if (socketpair(AF_UNIX, type, 0, sv) != 0) throw std::runtime_error("socketpair");
    caller = sv[1];
    driver.open_on(make_fd_line(sv[0], sv[0], true, false), 1, 0, 8, 0, 0, 0);
  }
  ~CallerLine() {
    driver.close();
    if (caller >= 0) close(caller);
  }
  void hang_up() {
    close(caller);
    caller = -1;
  }
};

// The sysop's side: a pty whose slave is the console (QUORVANE_LOCAL=tty:PATH).
struct LocalScreen {
  int master = -1;
  std::unique_ptr<Console> console;

  // The variable is set only while the Console is being built, so it cannot steer a Console that a
  // later test makes. The slave is closed after that, which keeps the pty from being without an
  // open slave during the set-up.
  LocalScreen() {
    int slave;
    char name[256];
    termios plain{};
    cfmakeraw(&plain);  // no output processing: the bytes read are the bytes written
    if (openpty(&master, &slave, name, &plain, nullptr) != 0) throw std::runtime_error("openpty");
    setenv("QUORVANE_LOCAL", (std::string("tty:") + name).c_str(), 1);
    console = std::make_unique<Console>();
    unsetenv("QUORVANE_LOCAL");
    close(slave);
  }
  ~LocalScreen() {
    // Members are destroyed after this body has run, so without the reset the Console would
    // outlive the master and shut down on a dead terminal.
    console.reset();
    if (master >= 0) close(master);
  }
  // Closing the master hangs up the slave, which the Console sees as the end of its keyboard. The
  // -1 keeps the destructor from closing the number again.
  void unplug() {
    close(master);
    master = -1;
  }
};

TEST(TerminalTest, ColourSequencesAreBuiltOnlyWhenColourModeGoesOn) {
  Terminal terminal(nullptr, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(terminal.sequence(i), "") << i;
  terminal.build_colour_sequences();
  EXPECT_TRUE(terminal.colour_mode());
  // Entry 4 is what kBrightWhite sends in the next test and entry 6 what kYellow sends; entry 7 is
  // the reset that follows each item.
  const char* expected[8] = {"\x1b[1;32;40m", "\x1b[1;34;40m", "\x1b[0;31;40m", "\x1b[1;37;44m",
                             "\x1b[1;37;40m", "\x1b[1;37;41m", "\x1b[1;33;40m", "\x1b[0m"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(terminal.sequence(i), expected[i]) << i;
}

TEST(TerminalTest, ColourModeWrapsEveryItemAndEndsRemoteLinesWithLfCr) {
  CallerLine line;
  LocalScreen screen;
  Terminal terminal(screen.console.get(), &line.driver);
  terminal.build_colour_sequences();
  terminal.show("Expire Date --=> ", Style::kBrightWhite, false);
  terminal.show("Indefinite", Style::kYellow, true);
  terminal.show("", Style::kBrightWhite, true);
  terminal.flush();  // what the caller is sent leaves at the screen update's end
  EXPECT_EQ(drain(line.caller),
            "\x1b[1;37;40mExpire Date --=> \x1b[0m\x1b[1;33;40mIndefinite\x1b[0m\n\r"
            "\x1b[1;37;40m\x1b[0m\n\r");
  // Locally: the style's PC colour (15 on 0, 14 on 0) before each text, CR LF line ends.
  EXPECT_EQ(drain(screen.master),
            "\x1b[0;97;40mExpire Date --=> \x1b[0;93;40mIndefinite\r\n\x1b[0;97;40m\r\n");
}

TEST(TerminalTest, ColourModeOffSendsOnlyTheTextAndNeverChangesTheLocalColour) {
  CallerLine line;
  LocalScreen screen;
  std::string transcript;
  Terminal terminal(screen.console.get(), &line.driver, &transcript);
  terminal.show("User Name ----=> ", Style::kWhiteOnBlue, false);
  terminal.show("ANN LEE", Style::kYellow, true);
  terminal.flush();  // what the caller is sent leaves at the screen update's end
  EXPECT_EQ(drain(line.caller), "User Name ----=> ANN LEE\n\r");
  EXPECT_EQ(drain(screen.master), "User Name ----=> ANN LEE\r\n");
  EXPECT_EQ(transcript, "User Name ----=> ANN LEE\n");
}

TEST(TerminalTest, LocalLinesNeverReachTheCaller) {
  CallerLine line;
  LocalScreen screen;
  Terminal terminal(screen.console.get(), &line.driver);
  terminal.local_line("LEVEL NOT FOUND");
  EXPECT_EQ(drain(screen.master), "LEVEL NOT FOUND\r\n");
  terminal.flush();  // what the caller is sent leaves at the screen update's end
  EXPECT_EQ(drain(line.caller), "");
}

TEST(TerminalTest, NineErasesTakeThePromptOffBothScreens) {
  CallerLine line;
  LocalScreen screen;
  std::string transcript = "Sysop!\n";
  Terminal terminal(screen.console.get(), &line.driver, &transcript);
  terminal.show("< ENTER >", Style::kBrightWhite, false);
  for (int i = 0; i < 9; ++i) terminal.erase_one_character();
  std::string remote = "< ENTER >", local = "< ENTER >";
  for (int i = 0; i < 9; ++i) {
    remote += "\b \b";
    local += "\x1b[D \x1b[D";
  }
  terminal.flush();  // what the caller is sent leaves at the screen update's end
  EXPECT_EQ(drain(line.caller), remote);
  EXPECT_EQ(drain(screen.master), local);
  EXPECT_EQ(transcript, "Sysop!\n");
  terminal.erase_one_character();  // at the start of a line the transcript keeps its lines
  EXPECT_EQ(transcript, "Sysop!\n");
}

TEST(TerminalTest, CallerTextReachesTheSysopAsGlyphsAndTheCallerAsSent) {
  CallerLine line;
  LocalScreen screen;
  Terminal terminal(screen.console.get(), &line.driver);
  terminal.build_colour_sequences();
  // A name that would retitle, clear and recolour the sysop's terminal.
  const std::string name = "EVE\x1b]0;owned\x07\x1b[2J\x1b[31mX\x01\r\n";
  terminal.show(name, Style::kYellow, true);
  terminal.flush();  // what the caller is sent leaves at the screen update's end
  EXPECT_EQ(drain(line.caller), "\x1b[1;33;40m" + name + "\x1b[0m\n\r");
  EXPECT_EQ(drain(screen.master),
            "\x1b[0;93;40mEVE\u2190]0;owned\u2022\u2190[2J\u2190[31mX\u263A\u266A\u25D9\r\n");
}

// Groups of three are counted in characters from the right, once blanks are dropped. "-123456" has
// seven characters, so its sign stands alone before the first comma. Sixteen digits get no fifth
// comma: the first group keeps four digits.
TEST(TerminalTest, GroupThousands) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {" 1234", "1,234"},
      {"123", "123"},
      {" 0", "0"},
      {"1234567", "1,234,567"},
      {" 1234000", "1,234,000"},
      {"-1234", "-1,234"},
      {"-123456", "-,123,456"},  // the sign counts as a character
      {"1234.5", "123,4.5"},     // so does the decimal point
      {"123456789012345", "123,456,789,012,345"},
      {"1234567890123456", "1234,567,890,123,456"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(group_thousands(c.in), c.out) << "'" << c.in << "'";
}

TEST(TerminalTest, AScreenUpdateReachesTheCallerInOneWriteBeforeTheKeyWait) {
  CallerLine line(SOCK_SEQPACKET);
  Terminal terminal(nullptr, &line.driver);
  terminal.build_colour_sequences();
  std::string expected;
  for (int i = 0; i < 12; ++i) {
    terminal.show("Label -=> ", Style::kBrightWhite, false);
    terminal.show(std::to_string(i), Style::kYellow, true);
    expected += "\x1b[1;37;40mLabel -=> \x1b[0m\x1b[1;33;40m" + std::to_string(i) + "\x1b[0m\n\r";
  }
  terminal.show("< ENTER >", Style::kBrightWhite, false);
  expected += "\x1b[1;37;40m< ENTER >\x1b[0m";
  pollfd p{line.caller, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "nothing goes out item by item";
  put(line.caller, "\r");
  EXPECT_EQ(terminal.wait_for_key(), "\r");
  std::vector<std::string> packets;
  while (poll(&p, 1, 0) > 0) {
    char buf[8192];
    const ssize_t n = read(line.caller, buf, sizeof buf);
    if (n <= 0) break;
    packets.emplace_back(buf, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], expected);
  // The erases after the key go out with what follows them, at the next flush.
  for (int i = 0; i < 9; ++i) terminal.erase_one_character();
  terminal.flush();
  ASSERT_GT(poll(&p, 1, 0), 0);
  char buf[256];
  EXPECT_EQ(read(line.caller, buf, sizeof buf), 27);
}

TEST(TerminalTest, KeyWaitReturnsABurstOfRemoteBytesAsOneKey) {
  CallerLine line;
  Terminal terminal(nullptr, &line.driver);
  put(line.caller, "\x1b[A");
  // An arrow key sends three bytes. Handed out singly they would look like Escape followed by two
  // ordinary keys.
  EXPECT_EQ(terminal.wait_for_key(), "\x1b[A");
}

TEST(TerminalTest, KeyWaitAnswersACallerWhoNeverStopsSending) {
  CallerLine line;
  Terminal terminal(nullptr, &line.driver);
  // With a blocking socket the flood thread could stick in send() once the buffers are full, never
  // see stop, and hang the join.
  fcntl(line.caller, F_SETFL, O_NONBLOCK);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    const std::string bytes(4096, 'x');
    while (!stop) {
      // After the watchdog's shutdown a send fails with EPIPE; without MSG_NOSIGNAL the signal
      // would kill the whole test program.
      if (send(line.caller, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
        pollfd p{line.caller, POLLOUT, 0};
        poll(&p, 1, 10);
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the flood is under way
  std::string key;
  // Gives the wait 100 times 50 ms, about five seconds, before it cuts the stream.
  std::thread watchdog([&] {
    for (int i = 0; i < 100 && !stop; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!stop) shutdown(line.caller, SHUT_WR);  // a wait that never answers ends here
  });
  key = terminal.wait_for_key();
  // Both threads loop until stop is set, so this must come before the joins.
  stop = true;
  flood.join();
  watchdog.join();
  EXPECT_GE(key.size(), 1u);
  // At most one ring full comes back, which shows that the wait does not go on collecting until
  // the sender pauses.
  EXPECT_LE(key.size(), static_cast<std::size_t>(kReceiveRingSize));
  EXPECT_EQ(key.find_first_not_of('x'), std::string::npos);
}

TEST(TerminalTest, IdleLimitEndsTheWaitAndTellsTheCallerWhy) {
  CallerLine line;
  Terminal terminal(nullptr, &line.driver);
  terminal.set_idle_limit(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(terminal.wait_for_key(), CarrierLost);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(1));
  // The upper bound is wide so that a busy machine does not fail the test; the lower one shows
  // that the limit does not strike early.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(drain(line.caller), "\n\rNo key for 1 second: the call ends.\n\r");

  put(line.caller, "k");  // a key in time is a key, as without a limit
  EXPECT_EQ(terminal.wait_for_key(), "k");
}

TEST(TerminalTest, IdleLimitSetting) {
  struct Case {
    const char* value;
    int seconds;  // -1: refused
  };
  // Unset and empty both give 0, which is no limit, yet a written "0" is refused. So are negative
  // numbers, trailing letters and a number too large for an int.
  for (const Case& c :
       {Case{nullptr, 0}, Case{"", 0}, Case{"300", 300}, Case{"1", 1}, Case{"0", -1},
        Case{"-5", -1}, Case{"5m", -1}, Case{"x", -1}, Case{"99999999999", -1}}) {
    if (c.value)
      setenv("QUORVANE_IDLE_SECONDS", c.value, 1);
    else
      unsetenv("QUORVANE_IDLE_SECONDS");
    if (c.seconds >= 0) {
      EXPECT_EQ(idle_seconds_from_environment(), c.seconds) << c.value;
    } else {
      try {
        idle_seconds_from_environment();
        ADD_FAILURE() << c.value;
      } catch (const FatalError& e) {
        // The message has to quote the setting with its value, so that whoever set it can find it.
        EXPECT_NE(std::string(e.what()).find(std::string("QUORVANE_IDLE_SECONDS=") + c.value),
                  std::string::npos)
            << e.what();
      }
    }
  }
  unsetenv("QUORVANE_IDLE_SECONDS");
}

TEST(TerminalTest, KeyWaitPrefersTheLocalKeyAndKeepsRemoteBytesForTheNextWait) {
  CallerLine line;
  LocalScreen screen;
  Terminal terminal(screen.console.get(), &line.driver);
  put(line.caller, "yz");
  put(screen.master, "q");
  drain(line.caller, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // both sides have arrived
  EXPECT_EQ(terminal.wait_for_key(), "q");
  // The local key won the first wait, but the caller's bytes were neither lost nor mixed into it.
  EXPECT_EQ(terminal.wait_for_key(), "yz");
}

TEST(TerminalTest, KeyWaitSleepsUntilAKeyArrivesWithoutSpinning) {
  CallerLine line;
  LocalScreen screen;
  Terminal terminal(screen.console.get(), &line.driver);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  std::thread caller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    put(line.caller, "\r");
  });
  EXPECT_EQ(terminal.wait_for_key(), "\r");
  caller.join();
  getrusage(RUSAGE_SELF, &after);
  // User and system time together in microseconds: 1 s and 250000 us give 1250000. RUSAGE_SELF
  // counts every thread, so the helper is included, but it sleeps nearly all the time.
  const auto cpu_us = [](const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000LL + r.ru_utime.tv_usec +
           r.ru_stime.tv_usec;
  };
  // A spinning wait would use the whole 400 ms.
  EXPECT_LT(cpu_us(after) - cpu_us(before), 100000);
}

TEST(TerminalTest, KeyWaitEndsTheCallWhenTheCallerHangsUp) {
  CallerLine line;
  LocalScreen screen;
  Terminal terminal(screen.console.get(), &line.driver);
  std::thread caller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    line.hang_up();
  });
  EXPECT_THROW(terminal.wait_for_key(), CarrierLost);
  // The thread sets line.caller, which the destructor of line reads, so it has to be finished
  // before line goes out of scope.
  caller.join();
}

TEST(TerminalTest, KeyWaitEndsTheCallWhenTheKeyboardEndsWithNoLineOpen) {
  LocalScreen screen;
  Terminal terminal(screen.console.get(), nullptr);
  screen.unplug();
  // With no line there is nobody left who could press a key, so the end of the keyboard ends the
  // call. With a line open it does not, as the last test shows.
  EXPECT_THROW(terminal.wait_for_key(), CarrierLost);
}

TEST(TerminalTest, KeyWaitWithNeitherKeyboardNorLineDoesNotHang) {
  Terminal terminal(nullptr, nullptr);
  EXPECT_THROW(terminal.wait_for_key(), CarrierLost);
  SerialDriver no_port;  // port 0: a local call
  Terminal local(nullptr, &no_port);
  EXPECT_THROW(local.wait_for_key(), CarrierLost);
}

TEST(TerminalTest, KeyboardEndingDuringARemoteCallLeavesTheCallerToAnswer) {
  CallerLine line;
  LocalScreen screen;
  Terminal terminal(screen.console.get(), &line.driver);
  screen.unplug();
  put(line.caller, "x");
  EXPECT_EQ(terminal.wait_for_key(), "x");
}

}  // namespace
}  // namespace quorvane
