/*
 * Runs ScreenRenderer against the far end of a pty and then of a pipe, and checks the bytes that
 * arrive there. WindowKit writes into a TextScreen, the renderer reads that same screen, and its
 * output goes through Console to the descriptor the test holds. ConsoleOn is built ahead of
 * Console in both tests, so the variable is already set when the console is constructed.
 */
#include "screen/renderer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "screen/window_kit.h"

namespace quorvane {
namespace {

// The local console on a pty (or a pipe) of the test's own, through QUORVANE_LOCAL=tty:PATH.
class ConsoleOn {
 public:
  explicit ConsoleOn(const std::string& path) {
    const char* old = getenv("QUORVANE_LOCAL");
    had_old_ = old != nullptr;
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    if (had_old_) old_ = old;
    setenv("QUORVANE_LOCAL", ("tty:" + path).c_str(), 1);
  }
  ~ConsoleOn() {
    if (had_old_) {
      setenv("QUORVANE_LOCAL", old_.c_str(), 1);
    } else {
      unsetenv("QUORVANE_LOCAL");
    }
  }

 private:
  // Tells a variable that was unset from one set to an empty string, so the destructor can put
  // back either state.
  bool had_old_ = false;
  std::string old_;
};

// Collects output until 50 ms pass with nothing new. Polling before each read keeps the blocking
// descriptor from hanging the test once the data runs out.
std::string drain(int fd) {
  std::string out;
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(ScreenRenderer, OnATerminalDrawsChangesThrottledAndAlwaysTheLastFrame) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  {
    // The terminal must not turn our LF into CR LF or echo: raw on the far side too.
    const int s = open(slave.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    close(s);
  }
  ConsoleOn on(slave);
  Console console;
  ASSERT_TRUE(console.is_terminal());
  TextScreen screen;
  WindowKit kit(screen);
  ScreenRenderer renderer(console, screen);
  ASSERT_TRUE(renderer.live());

  kit.write_text(1, 1, "first", 7);
  renderer.present();
  kit.write_text(2, 1, "second", 7);
  renderer.present();  // within a frame's time of the last: not drawn
  const std::string first = drain(master);
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(first.find("first"), std::string::npos);
  EXPECT_EQ(first.find("second"), std::string::npos);

  // "second" is in the screen but was held back above, so finish() has to send it along with
  // "third".
  kit.write_text(3, 1, "third", 7);
  renderer.finish();
  const std::string last = drain(master);
  EXPECT_NE(last.find("second"), std::string::npos);
  EXPECT_NE(last.find("third"), std::string::npos);
  EXPECT_EQ(last.find("first"), std::string::npos);  // unchanged cells are not sent again
  EXPECT_EQ(last.find("\x1b[2J"), std::string::npos);
  close(master);
}

TEST(ScreenRenderer, OffATerminalPrintsOnlyTheFinalTexts) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    ConsoleOn on("/proc/self/fd/" + std::to_string(fds[1]));
    Console console;
    ASSERT_FALSE(console.is_terminal());
    TextScreen screen;
    std::vector<int> steps;
    ScreenRenderer renderer(console, screen);
    // Built after the renderer because the callback holds a reference to it.
    WindowKit kit(screen, [&](int delay) {
      steps.push_back(delay);
      renderer.animation_step(delay);
    });
    EXPECT_FALSE(renderer.live());
    kit.write_text(5, 5, "gone before the end", 7);
    kit.open_window(2, 2, 10, 60, 0x1F, 2, 0, 1000);  // a long delay: must not wait
    renderer.present();
    renderer.pause(5);
    // Wipes the window and the earlier text, leaving one line for finish() to print.
    screen.clear();
    kit.write_text(10, 31, "Operation complete", 7);
    renderer.finish();
    EXPECT_FALSE(steps.empty());
  }
  close(fds[1]);
  EXPECT_EQ(drain(fds[0]), "Operation complete\r\n");
  close(fds[0]);
}

}  // namespace
}  // namespace quorvane
