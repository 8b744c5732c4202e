// Power cuts at every instant of a run. Each run is traced (every write, flush, rename, link
// and unlink, with its data) by a preloaded shim; the trace is then replayed into every state
// a power cut could leave on disk after each operation, the way LevelDB's fault-injection
// test keeps each file's flushed length and the names made since a directory's last flush:
//  - the names: what the flushed directories hold, plus each prefix of the later changes
//    (so an unflushed rename or creation can be undone, in the order they were made);
//  - the data: every file as written, or every file as last flushed, or one file as last
//    flushed while the others stay as written;
//  - a torn write: the last unflushed in-place write of a file that crosses a 4096-byte
//    block keeps only its first or only its second part.
// In each state the checks of the run must hold, as the next program sees the files (the
// member file's journal replayed first).
#include <gtest/gtest.h>

#include <string>

#include "tests/crash/crash_runs.h"
#include "tests/crash/disk_model.h"

namespace quorvane::stress {
namespace {

// A run to trace, named for the test's name.
struct RunCase {
  const char* name;
  TracedRun (*make)();
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class CrashStates : public ::testing::TestWithParam<RunCase> {};

TEST_P(CrashStates, EveryStateAPowerCutLeavesIsSound) {
  const TracedRun run = GetParam().make();
  // The long form adds the combinations of unflushed name changes and unflushed files.
  const Result r = explore(run, long_form());
  std::cout << run.what << ": operations " << r.operations << ", states " << r.states
            << ", unsound " << r.failures << ", states where a removal may apply twice "
            << r.tolerated << std::endl;
  EXPECT_GT(r.states, r.operations / 3);
  EXPECT_EQ(r.failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CrashStates,
    ::testing::Values(RunCase{"MovingCall", &moving_call},
                      RunCase{"RestoringCall", &restoring_call}, RunCase{"QueueCall", &queue_call},
                      RunCase{"Rebuild", &rebuild_run}, RunCase{"Vxlift", &vxlift_run},
                      RunCase{"BracklenSet", &bracklen_run}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::stress
