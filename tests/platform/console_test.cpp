/*
 * Checks console output, key input and terminal restoration on real descriptors: a
 * pseudo-terminal, a scratch file, a pipe in place of standard input, and child processes.
 * QUORVANE_LOCAL picks what a console attaches to, so it has to be in place before the Console is
 * constructed. Pty supplies a value for it, plays the keyboard and reads back the screen. Consoles
 * live in inner scopes so that what they leave behind can be checked once they are destroyed.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/error.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::ScratchDir;

// Scope end leaves the variable unset, whatever it held before, so two of these must not overlap.
class LocalSetting {
 public:
  explicit LocalSetting(const std::string& value) {
    // Empty means the variable is absent, not set to an empty value; this selects the default
    // console.
    if (value.empty())
      unsetenv("QUORVANE_LOCAL");
    else
      setenv("QUORVANE_LOCAL", value.c_str(), 1);
  }
  ~LocalSetting() { unsetenv("QUORVANE_LOCAL"); }
};

// A pseudo-terminal standing in for the sysop's terminal.
class Pty {
 public:
  Pty() {
    // O_NOCTTY keeps the pair from becoming the test process's controlling terminal. The grant and
    // unlock must come before the slave is opened.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    slave_name_ = ptsname(master_);
    // Keep the slave open so the terminal's settings persist between consoles.
    slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    close(slave_);
    close(master_);
  }
  std::string setting() const { return "tty:" + slave_name_; }
  int slave() const { return slave_; }
  // True only with both line editing and echo on, so a terminal restored halfway still counts as
  // not canonical.
  bool canonical() const {
    termios t{};
    tcgetattr(slave_, &t);
    return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
  }
  // A failed assertion here returns from this helper only; the calling test goes on.
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // What the console wrote, gathered until `wanted` appears or a quiet second passes.
  std::string screen(const std::string& wanted) {
    std::string seen;
    // Searching all the text so far finds a `wanted` that was split across two reads.
    while (seen.find(wanted) == std::string::npos) {
      pollfd p{master_, POLLIN, 0};
      // The second starts anew with each chunk. On a timeout the caller gets the partial text, and
      // its own expectation fails.
      if (poll(&p, 1, 1000) <= 0) break;
      char buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
};

// Polls about once a millisecond for at least two seconds, since typed bytes may not be readable
// at once. An empty result means no key came.
std::string wait_key(Console& console) {
  for (int i = 0; i < 2000; ++i) {
    std::string key = console.poll_key();
    if (!key.empty()) return key;
    usleep(1000);
  }
  return "";
}

TEST(Cp437, TableIsComplete) {
  struct Case {
    unsigned char byte;
    const char* glyph;
  } cases[] = {
      {'A', "A"},       {'~', "~"},       {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0x9E, "\u20A7"},
      {0xB0, "\u2591"}, {0xB3, "\u2502"}, {0xC4, "\u2500"}, {0xC9, "\u2554"}, {0xDB, "\u2588"},
      {0xE1, "\u00DF"}, {0xE6, "\u00B5"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"}, {0x01, "\u263A"},
      {0x1A, "\u2192"}, {0x1D, "\u2194"},
  };
  for (const auto& c : cases) EXPECT_EQ(cp437_to_utf8(c.byte, true), c.glyph) << int(c.byte);
  // With false, control bytes keep their effect instead of being drawn, while bytes such as 0xB0
  // are still translated.
  EXPECT_EQ(cp437_to_utf8(0x01, false), "\x01");
  EXPECT_EQ(cp437_to_utf8(std::string_view("\r\n\xB0", 3), false), "\r\n\u2591");

  // Every byte but NUL (shown blank) has a glyph of its own.
  std::set<std::string> glyphs;
  // A set drops duplicates, so 255 entries prove that no two bytes share a glyph. 0xFF gives a
  // no-break space, which counts apart from the plain one.
  for (int b = 1; b < 256; ++b) glyphs.insert(cp437_to_utf8(static_cast<unsigned char>(b), true));
  EXPECT_EQ(glyphs.size(), 255u);
  EXPECT_EQ(cp437_to_utf8(0, true), " ");
}

TEST(Console, Settings) {
  {
    LocalSetting s("none");
    Console c;
    EXPECT_TRUE(c.silent());
    EXPECT_EQ(c.input_fd(), -1);
    EXPECT_EQ(c.poll_key(), "");
    EXPECT_FALSE(c.end_of_input());
  }
  {
    LocalSetting s("");
    // Away from any controlling terminal, a line on standard input and output leaves the
    // default console silent.
    const pid_t pid = fork();
    if (pid == 0) {
      // A forked child is not a group leader, so setsid succeeds and drops the controlling
      // terminal.
      setsid();
      Console line_console(std::vector<int>{0, 1});
      _exit(line_console.silent() && line_console.input_fd() == -1 ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Console plain;
    EXPECT_FALSE(plain.silent());
    EXPECT_EQ(plain.input_fd(), 0);
  }
  // A device that cannot be opened, an unknown word and an empty path must each throw an error
  // naming the variable.
  for (const char* bad : {"tty:/no/such/device", "console", "tty:"}) {
    LocalSetting s(bad);
    try {
      Console c;
      FAIL() << bad;
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find("QUORVANE_LOCAL"), std::string::npos) << e.what();
    }
  }
}

TEST(Console, OffATerminalBytesArePlain) {
  ScratchDir dir;
  const std::string out = dir.file("screen");
  testing::write_bytes(out, "");
  {
    LocalSetting s("tty:" + out);
    Console c;
    EXPECT_FALSE(c.is_terminal());
    c.set_colour(14, 1);
    c.print("ab\xB0");
    c.cursor_left();
    c.new_line();
    c.flush();
  }
  // The colour change leaves no bytes, 0xB0 stays untranslated and the cursor move is a plain
  // backspace.
  EXPECT_EQ(testing::read_bytes(out), "ab\xB0\b\r\n");
}

TEST(Console, TextCannotDriveTheSysopsTerminal) {
  Pty pty;
  {
    LocalSetting s(pty.setting());
    Console c;
    // Even CR, LF and backspace come out as glyphs when printed as text; a real line end takes
    // new_line().
    c.print("EVE\x1b]0;owned\x07\x1b[2J\r\n\x08!");
    c.new_line();
    c.flush();
    EXPECT_NE(pty.screen("!").find("EVE\u2190]0;owned\u2022\u2190[2J\u266A\u25D9\u25D8!"),
              std::string::npos);
  }
  // The last error line on standard error, when that is a terminal; plain off a terminal.
  const int saved = dup(STDERR_FILENO);
  dup2(pty.slave(), STDERR_FILENO);
  write_error_line("cannot open /srv/\x1b[2J/x");
  // Standard error goes back before the check, so that a failure message does not land in the pty.
  dup2(saved, STDERR_FILENO);
  EXPECT_NE(pty.screen("/x").find("cannot open /srv/\u2190[2J/x"), std::string::npos);
  ScratchDir dir;
  const int file = open(dir.file("err").c_str(), O_WRONLY | O_CREAT, 0600);
  dup2(file, STDERR_FILENO);
  write_error_line("cannot open /srv/\x1b[2J/x");
  dup2(saved, STDERR_FILENO);
  close(file);
  close(saved);
  EXPECT_EQ(testing::read_bytes(dir.file("err")), "cannot open /srv/\x1b[2J/x\n");
}

TEST(Console, EndOfInputOnStandardInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  // With the last writer closed, the reader gets "k" and then end of file.
  close(fds[1]);
  {
    LocalSetting s("");
    Console c;
    EXPECT_EQ(wait_key(c), "k");
    EXPECT_EQ(c.poll_key(), "");
    EXPECT_TRUE(c.end_of_input());
  }
  dup2(saved, 0);
  close(saved);
}

TEST(Console, TerminalShowsUtf8AndColoursAndReadsRawKeys) {
  Pty pty;
  ASSERT_TRUE(pty.canonical());
  {
    LocalSetting s(pty.setting());
    Console c;
    EXPECT_TRUE(c.is_terminal());
    EXPECT_FALSE(pty.canonical());
    c.set_colour(14, 1);
    c.print("\xC9\xCD\xBB");
    c.set_colour(4, 0);
    c.cursor_left();
    c.flush();
    const std::string shown = pty.screen("\x1b[D");
    // PC colours have red and blue swapped against ANSI: background 1 becomes 44 and foreground 4
    // becomes 31. Foreground 14 is 6 plus 8 for bright, giving 93.
    EXPECT_NE(shown.find("\x1b[0;93;44m\u2554\u2550\u2557\x1b[0;31;40m\x1b[D"), std::string::npos)
        << ::testing::PrintToString(shown);

    // Known sequences become a NUL and a scan code, hence the explicit length 2. CR must not turn
    // into LF, and Ctrl-Z must arrive as a byte, not suspend the process.
    struct Key {
      std::string typed;
      std::string key;
    } keys[] = {
        {"a", "a"},
        {"\r", "\r"},
        {"\x1a", "\x1a"},
        {"\x1b[A", std::string("\0H", 2)},
        {"\x1b[6~", std::string("\0Q", 2)},
        {"\x1b[Z", "\x1b[Z"},  // unknown sequences come through as their bytes
    };
    for (const auto& k : keys) {
      pty.type(k.typed);
      EXPECT_EQ(wait_key(c), k.key) << ::testing::PrintToString(k.typed);
    }
  }
  EXPECT_TRUE(pty.canonical());
}

TEST(Console, TerminalRestoredOnSignalsAndExit) {
  // 0 stands for a normal exit without a signal.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, 0}) {
    Pty pty;
    const pid_t pid = fork();
    if (pid == 0) {
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      setenv("QUORVANE_LOCAL", pty.setting().c_str(), 1);
      new Console;  // left open: only the handlers can put the terminal back
      if (sig != 0) raise(sig);
      // Unlike _exit, this runs the exit handlers.
      std::exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (sig != 0) {
      // The child must still die of the same signal, not exit normally after the clean-up.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
    }
    EXPECT_TRUE(pty.canonical()) << "signal " << sig;
  }
}

}  // namespace
}  // namespace quorvane
