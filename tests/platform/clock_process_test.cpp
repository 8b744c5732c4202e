/*
 * Checks the replaceable clock and its texts, the running of child programs, and the lookup of
 * environment values with a fallback. The children are real system programs; their output goes to
 * files in a scratch directory, which are read once run_program has returned.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/process.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::ScratchDir;

TEST(Clock, TestClockAndTexts) {
  set_clock_for_testing([] { return LocalTime{1994, 3, 5, 7, 8, 9}; });
  const LocalTime t = now();
  EXPECT_EQ(date_text(t), "03-05-1994");
  EXPECT_EQ(time_text(t), "07:08:09");
  EXPECT_EQ(time_text(LocalTime{2025, 12, 31, 23, 59, 59}), "23:59:59");
  // An empty function brings back the real clock; otherwise later tests in this process would
  // still be in 1994.
  set_clock_for_testing({});
  EXPECT_GE(now().year, 2024);
  const double a = monotonic_seconds();
  EXPECT_LE(a, monotonic_seconds());
}

// A child ended by a signal gives 128 plus the signal number, so kill -9 gives 137. An unknown
// program and an empty argument list both give -1.
TEST(RunProgram, ExitStatus) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"true"}, 0},
      {{"false"}, 1},
      {{"sh", "-c", "exit 7"}, 7},
      {{"sh", "-c", "kill -9 $$"}, 128 + 9},
      {{"no-such-program-here"}, -1},
      {{}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_program(c.argv), c.status) << (c.argv.empty() ? "" : c.argv.back());
  }
}

TEST(RunProgram, ArgumentsReachTheProgramUninterpreted) {
  ScratchDir dir;
  // If a shell saw the arguments, "*" would expand to the file out and touch would create made in
  // this directory. printf repeats its format for each argument, hence four lines.
  testing::InDirectory in(dir.path());
  const std::string out_path = dir.file("out");
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  ChildIo io;
  io.stdout_fd = out;
  EXPECT_EQ(run_program({"printf", "[%s]\n", "a;echo hi", "$(touch made)", "*", "b c"}, io), 0);
  close(out);
  EXPECT_EQ(testing::read_bytes(out_path), "[a;echo hi]\n[$(touch made)]\n[*]\n[b c]\n");
  EXPECT_FALSE(testing::exists(dir.file("made")));
}

TEST(RunProgram, DescriptorsBecomeStandardInputAndOutput) {
  ScratchDir dir;
  testing::write_bytes(dir.file("in"), "hello");
  const int in = open(dir.file("in").c_str(), O_RDONLY);
  const int out = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ChildIo io;
  io.stdin_fd = in;
  io.stdout_fd = out;
  // Both streams share one open file and so one write position: err lands after hello instead of
  // over it.
  io.stderr_fd = out;
  EXPECT_EQ(run_program({"sh", "-c", "cat; echo err >&2"}, io), 0);
  close(in);
  close(out);
  EXPECT_EQ(testing::read_bytes(dir.file("out")), "helloerr\n");
}

TEST(RunProgram, ChildHoldsOnlyStandardInputOutputAndError) {
  ScratchDir dir;
  const int leaked = open(dir.path().c_str(), O_RDONLY);  // not close-on-exec
  ASSERT_GT(leaked, 2);
  const int out = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GT(out, 2);
  ChildIo io;
  io.stdout_fd = out;
  // The trailing true keeps the shell from replacing itself with ls, whose own descriptor for the
  // directory would then appear in the list.
  EXPECT_EQ(run_program({"sh", "-c", "ls /proc/$$/fd; true"}, io), 0);
  close(out);
  close(leaked);
  EXPECT_EQ(testing::read_bytes(dir.file("out")), "0\n1\n2\n");
}

TEST(EnvOr, SetEmptyAndMissing) {
  setenv("QUORVANE_TEST_VALUE", "x", 1);
  EXPECT_EQ(env_or("QUORVANE_TEST_VALUE", "fb"), "x");
  // A variable set to nothing still counts as set; the fallback is for a missing one.
  setenv("QUORVANE_TEST_VALUE", "", 1);
  EXPECT_EQ(env_or("QUORVANE_TEST_VALUE", "fb"), "");
  unsetenv("QUORVANE_TEST_VALUE");
  EXPECT_EQ(env_or("QUORVANE_TEST_VALUE", "fb"), "fb");
}

}  // namespace
}  // namespace quorvane
