#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/member_file.h"
#include "common/member_record.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "tests/crash/crash_runs.h"
#include "tests/crash/disk_model.h"

namespace quorvane::stress {
namespace {

// Real kills: the call killed just before each of its writes, flushes and renames in turn
// (the failing-I/O shim's stop mode), then a second call on the files as they were left (the
// host gives the door file back as it finds it). Ann's expiry reaches both her record and
// the host exactly once (the record keeps it pending until the door file is in place), and
// her removal line is never lost (applied twice only when the kill fell between the door
// file's write and the removal's recovery file going).
// The same with EIO at each flush of a directory just after a rename in it: the new file
// stands, so nothing after the failure may act as if the old one were there (a removal
// put back though the host's door file carries it, a recovery file dropped though the new
// list lacks its line); there the removal never applies twice.
// With a ratio the removal shows in the uploads counter; without one the expiry sets the
// counters back to 1, which shows whether it is applied again.
struct InterruptedCase {
  const char* name;
  bool no_ratio;
  bool flush_failures;  // EIO at the directory flushes after renames, else a kill at each step
};
void PrintTo(const InterruptedCase& c, std::ostream* os) { *os << c.name; }

class InterruptedCall : public ::testing::TestWithParam<InterruptedCase> {};

// The kind of operation of the shim's log line "N kind path".
std::string logged_kind(const std::string& line) {
  const std::size_t a = line.find(' ');
  return line.substr(a + 1, line.find(' ', a + 1) - a - 1);
}

// What the interrupted calls showed, over all the operations tried.
struct Tally {
  int killed = 0, flushes = 0, twice = 0, failed = 0, tried = 0;
};

using FaultEnv = std::function<std::vector<std::string>(const std::string& dir, long at)>;

// One call interrupted at operation `at` (`op`, its log line), then a second call on what it
// left, which must apply Ann's expiry and her removal exactly once between them.
void interrupt_at(const TracedRun& run, long at, const std::string& op, bool no_ratio,
                  bool flush_failures, const FaultEnv& env, Tally& tally) {
  testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  std::filesystem::create_directory(dir + "/OUT");
  run.lay_out(dir);
  const std::string door_before = testing::read_bytes(dir + "/DOOR1.SYS");
  Node first(dir, run.argv, env(dir, at), run.keys, dir + "/OUT/first");
  const int status = first.wait();
  if (status == 128 + SIGKILL) ++tally.killed;
  if (status == 1 &&
      testing::read_bytes(dir + "/VORNAXIL.ERR").find("cannot flush") != std::string::npos)
    ++tally.failed;
  if (op.find(" fsync ") != std::string::npos || op.find(" fdatasync ") != std::string::npos)
    ++tally.flushes;
  // What the first call left, as the next program sees it.
  MemberFile::replay_journal(dir + "/VORNAXIL.DAT");
  auto ann = [&] {
    return decode_record(reinterpret_cast<const unsigned char*>(
        testing::read_bytes(dir + "/VORNAXIL.DAT").data() + (kAnnsSlot - 1) * kMemberRecordLength));
  };
  auto expired_notices = [&] {
    return count_of(testing::read_bytes(dir + "/MSGS/550.BBS"),
                    "level on the BBS has now been changed!");
  };
  const bool expired_first =
      trim(ann().name) == "ANN" && ann().expire_date == 0 && ann().security_level == 5;
  const int notices_first = expired_notices();
  const bool door_written = testing::read_bytes(dir + "/DOOR1.SYS") != door_before;
  EXPECT_FALSE(expired_first && !door_written)
      << "the record holds the expiry, the host does not, interrupted at " << op;
  // Between the calls Ann downloads more: the host's door file carries it to the second.
  std::vector<std::string> door = lines_of(testing::read_bytes(dir + "/DOOR1.SYS"));
  door.at(29) = std::to_string(std::stoll(door.at(29)) + 1000);
  std::string door_text;
  for (const std::string& l : door) door_text += l + "\r\n";
  testing::write_bytes(dir + "/DOOR1.SYS", door_text);

  Node second(dir, run.argv, env(dir, 0), run.keys, dir + "/OUT/second");
  ASSERT_EQ(second.wait(), 0) << "interrupted at " << op << ":\n" << second.output();
  // The expiry: applied by the second call exactly when the host's door file lacked it
  // (its notice then written again), and in the end both in the record and at the host.
  EXPECT_EQ(expired_notices(), notices_first + (door_written ? 0 : 1)) << op;
  EXPECT_EQ(trim(ann().name), "ANN") << op;
  EXPECT_EQ(ann().expire_date, 0) << op;
  EXPECT_EQ(ann().security_level, 5) << op;
  EXPECT_EQ(ann().verification_status, 1) << op;
  EXPECT_EQ(trim(lines_of(testing::read_bytes(dir + "/DOOR1.SYS")).at(10)), "5") << op;
  // An expiry the host already holds is not applied again: what Ann downloaded since stays.
  const std::string downloaded = lines_of(testing::read_bytes(dir + "/DOOR1.SYS")).at(29);
  if (no_ratio && door_written) {
    EXPECT_NE(downloaded, "1") << "the expiry applied twice, interrupted at " << op;
  } else if (no_ratio) {
    EXPECT_EQ(downloaded, "1") << op;
  }
  // The removal: the uploads the host holds lowered once, the line gone from the list.
  const std::string uploads = lines_of(testing::read_bytes(dir + "/DOOR1.SYS")).at(11);
  const std::string list = testing::read_bytes(dir + "/VORNAXIL.RMV");
  EXPECT_NE(list.find("BOB:1:1:"), std::string::npos) << op;
  EXPECT_EQ(list.find("ANN:"), std::string::npos) << op;
  EXPECT_GE(count_of(testing::read_bytes(dir + "/HOST/CALLERS.TMP"), "Removed Upload Credit"), 1);
  if (no_ratio) return;
  if (uploads == "46" && !flush_failures)
    ++tally.twice;  // the window the design leaves
  else
    EXPECT_EQ(uploads, "48") << "interrupted at " << op;
}

TEST_P(InterruptedCall, ASecondCallAppliesTheExpiryAndTheRemovalOnce) {
  const bool no_ratio = GetParam().no_ratio;
  const bool flush_failures = GetParam().flush_failures;
  const TracedRun run = moving_expiring_call(no_ratio);
  const FaultEnv env = [flush_failures](const std::string& dir, long at) {
    return child_env(
        {"LD_PRELOAD=" + fault_shim() + ":" + kFakeTime, "FAKETIME=2026-12-22 10:30:00",
         "FAKETIME_DONT_FAKE_MONOTONIC=1", "QUORVANE_LOCAL=none",
         std::string("QUORVANE_FAULT_MODE=") + (flush_failures ? "fail" : "stop"),
         "QUORVANE_FAULT_ERRNO=EIO", "QUORVANE_FAULT_AT=" + std::to_string(at),
         "QUORVANE_FAULT_COUNT=" + dir + "/OUT/count", "QUORVANE_FAULT_LOG=" + dir + "/OUT/log"});
  };
  long operations = 0;
  std::string log;
  {
    testing::ScratchDir scratch;
    std::filesystem::create_directory(scratch.file("OUT"));
    run.lay_out(scratch.path());
    Node clean(scratch.path(), run.argv, env(scratch.path(), 0), run.keys,
               scratch.file("OUT/screen"));
    ASSERT_EQ(clean.wait(), 0) << clean.output();
    operations = std::stol(testing::read_bytes(scratch.file("OUT/count")));
    log = testing::read_bytes(scratch.file("OUT/log"));
  }
  Tally tally;
  const std::vector<std::string> ops = lines_of(log);
  for (long at = 1; at <= operations; ++at) {
    const std::string op = ops.at(static_cast<std::size_t>(at - 1));
    if (flush_failures) {
      // The flush of a directory just after a rename in it.
      if (at == 1 || logged_kind(op) != "fsync" ||
          logged_kind(ops[static_cast<std::size_t>(at - 2)]) != "rename")
        continue;
    }
    ++tally.tried;
    interrupt_at(run, at, op, no_ratio, flush_failures, env, tally);
  }
  std::cout << "operations " << operations << ", tried " << tally.tried << ", kills "
            << tally.killed << " (" << tally.flushes << " at a flush), failed flushes reported "
            << tally.failed << ", removals applied twice " << tally.twice << std::endl;
  if (flush_failures) {
    EXPECT_GE(tally.tried, 4) << "too few renames:\n" << log;
    EXPECT_EQ(tally.failed, tally.tried);
  } else {
    EXPECT_EQ(tally.killed, operations);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, InterruptedCall,
                         ::testing::Values(InterruptedCase{"KilledWithRatio", false, false},
                                           InterruptedCase{"KilledWithoutRatio", true, false},
                                           InterruptedCase{"FlushFailsWithRatio", false, true},
                                           InterruptedCase{"FlushFailsWithoutRatio", true, true}),
                         [](const ::testing::TestParamInfo<InterruptedCase>& info) {
                           return std::string(info.param.name);
                         });

// A kill inside the append that archives Bob (half the line written): the next call archives
// him again and cuts the torn line off, said once in VORNAXIL.ERR, so the list never keeps a
// broken line and every line in it is a whole member.
TEST(TornArchive, TheNextAppendCutsWhatATornAppendLeft) {
  const TracedRun run = moving_expiring_call(false);
  auto env = [](const std::string& dir, long at, const char* mode) {
    return child_env({"LD_PRELOAD=" + fault_shim() + ":" + kFakeTime,
                      "FAKETIME=2026-12-22 10:30:00", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                      "QUORVANE_LOCAL=none", std::string("QUORVANE_FAULT_MODE=") + mode,
                      "QUORVANE_FAULT_AT=" + std::to_string(at),
                      "QUORVANE_FAULT_LOG=" + dir + "/OUT/log"});
  };
  long at = 0;
  {
    testing::ScratchDir scratch;
    std::filesystem::create_directory(scratch.file("OUT"));
    run.lay_out(scratch.path());
    Node clean(scratch.path(), run.argv, env(scratch.path(), 0, "fail"), run.keys,
               scratch.file("OUT/screen"));
    ASSERT_EQ(clean.wait(), 0) << clean.output();
    for (const std::string& line : lines_of(testing::read_bytes(scratch.file("OUT/log")))) {
      if (line.find(" write ") != std::string::npos &&
          line.find("/VORNAXIL.OLD") != std::string::npos) {
        at = std::stol(line);
        break;
      }
    }
  }
  ASSERT_GT(at, 0) << "the call appends nothing to VORNAXIL.OLD";
  testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  std::filesystem::create_directory(dir + "/OUT");
  run.lay_out(dir);
  Node torn(dir, run.argv, env(dir, at, "tear"), run.keys, dir + "/OUT/torn");
  ASSERT_EQ(torn.wait(), 128 + SIGKILL) << torn.output();
  const std::string left = testing::read_bytes(dir + "/VORNAXIL.OLD");
  ASSERT_FALSE(left.ends_with("\r\n")) << "the append was not torn: " << left;

  Node next(dir, run.argv, env(dir, 0, "fail"), run.keys, dir + "/OUT/next");
  ASSERT_EQ(next.wait(), 0) << next.output();
  const std::string list = testing::read_bytes(dir + "/VORNAXIL.OLD");
  EXPECT_EQ(whole_lines_problem("VORNAXIL.OLD", list), "");
  for (const std::string& line : lines_of(list))
    EXPECT_TRUE(line == "DAVE,10" || is_whole_old_member_line(line)) << "a broken line: " << line;
  EXPECT_EQ(old_list_names(list)["BOB"], 1) << list;
  const std::string error = testing::read_bytes(dir + "/VORNAXIL.ERR");
  EXPECT_EQ(count_of(error, "VORNAXIL.OLD ended in part of a line"), 1) << error;
}

}  // namespace
}  // namespace quorvane::stress
