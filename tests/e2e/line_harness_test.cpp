// The caller-line harness itself: the faked clock reaches the program, and the test
// process's own QUORVANE_ settings do not.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/caller_line.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {
namespace {

TEST(CallerLineHarness, ProgramGetsTheFakedDateAndOnlyTheGivenSettings) {
  testing::ScratchDir dir;
  setenv("QUORVANE_LOCAL", "tty:/dev/null", 1);
  CallerLine caller(LineKind::kSocket);
  DoorRun run;
  run.dir = dir.path();
  run.program = "/bin/sh";
  run.args = {"-c", "date +%Y-%m-%d; env | grep ^QUORVANE_ | sort"};
  run.env = {"QUORVANE_DRIVE_C=/srv/bbs"};
  run.when = "2031-05-17 08:00:00";
  caller.start(run);
  ASSERT_TRUE(caller.wait_exit());
  unsetenv("QUORVANE_LOCAL");
  EXPECT_EQ(caller.exit_status(), 0);
  EXPECT_EQ(caller.local_output(), "2031-05-17\nQUORVANE_DRIVE_C=/srv/bbs\nQUORVANE_LINE=fd:3\n");
}

}  // namespace
}  // namespace quorvane::e2e
