// What to undo when the process ends: registered undos run newest first on every ending
// signal and at exit, not once their holders have put things back, and never for a signal
// the process was started with ignored; the line's SIGHUP is a note, not an end.
#include "platform/ending.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace quorvane {
namespace {

int g_report_fd = -1;
void report(const void* letter) { [[maybe_unused]] ssize_t n = write(g_report_fd, letter, 1); }

struct Ended {
  std::string ran;  // the undos that ran, in order
  int signal = 0;   // the signal that ended the child, 0 when it exited
  int status = -1;  // its exit status
};

// Runs `body` in a child that holds two undos, A then B, and returns how it ended.
Ended run_child(const std::function<void(UndoAtEnd*& a, UndoAtEnd*& b)>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    g_report_fd = fds[1];
    UndoAtEnd* a = new UndoAtEnd(report, "A");
    UndoAtEnd* b = new UndoAtEnd(report, "B");
    body(a, b);
    _exit(0);  // ends without the exit handlers
  }
  close(fds[1]);
  Ended ended;
  char c;
  while (read(fds[0], &c, 1) == 1) ended.ran.push_back(c);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  return ended;
}

TEST(UndoAtEnd, RunsNewestFirstOnEveryEndingSignalAndAtExit) {
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGABRT}) {
    const Ended ended = run_child([sig](UndoAtEnd*&, UndoAtEnd*&) { raise(sig); });
    EXPECT_EQ(ended.ran, "BA") << sig;
    EXPECT_EQ(ended.signal, sig);
  }
  const Ended exited = run_child([](UndoAtEnd*&, UndoAtEnd*&) { std::exit(3); });
  EXPECT_EQ(exited.ran, "BA");
  EXPECT_EQ(exited.status, 3);
  // A real fault (a sanitizer may end the child its own way after the undos).
  const Ended crashed = run_child([](UndoAtEnd*&, UndoAtEnd*&) {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  });
  EXPECT_EQ(crashed.ran, "BA");
  EXPECT_TRUE(crashed.signal != 0 || crashed.status != 0);
}

TEST(UndoAtEnd, HoldersThatPutThingsBackLeaveNothingToUndo) {
  // Out of order: A goes first, B is still undone; then B goes and the signal is as before.
  const Ended one = run_child([](UndoAtEnd*& a, UndoAtEnd*&) {
    delete a;
    raise(SIGTERM);
  });
  EXPECT_EQ(one.ran, "B");
  EXPECT_EQ(one.signal, SIGTERM);
  const Ended none = run_child([](UndoAtEnd*& a, UndoAtEnd*& b) {
    delete b;
    delete a;
    std::exit(0);
  });
  EXPECT_EQ(none.ran, "");
  EXPECT_EQ(none.status, 0);
}

TEST(UndoAtEnd, ASignalStartedIgnoredStaysIgnored) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_report_fd = fds[1];
    signal(SIGHUP, SIG_IGN);  // as under nohup
    UndoAtEnd a(report, "A");
    raise(SIGHUP);
    _exit(7);
  }
  close(fds[1]);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 0);  // nothing undone
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST(LineSignals, HangUpIsNotedAndStaysHarmlessAfterTheLineWhenAsked) {
  const Ended ended = run_child([](UndoAtEnd*&, UndoAtEnd*&) {
    {
      LineSignals line;
      raise(SIGHUP);
      raise(SIGPIPE);
      if (!LineSignals::hangup_noted()) _exit(10);
      line.keep_ignoring_hangup();
    }
    raise(SIGHUP);  // the kernel's late word of the same hang-up
    _exit(0);
  });
  EXPECT_EQ(ended.ran, "");
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.signal, 0);
  // Without keep_ignoring_hangup(), SIGHUP ends the program again, undos first.
  const Ended after = run_child([](UndoAtEnd*&, UndoAtEnd*&) {
    { LineSignals line; }
    raise(SIGHUP);
  });
  EXPECT_EQ(after.ran, "BA");
  EXPECT_EQ(after.signal, SIGHUP);
}

}  // namespace
}  // namespace quorvane
