#include "tests/crash/crash_runs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/journal_entry.h"
#include "common/member_record.h"
#include "common/old_member_list.h"
#include "common/text.h"

namespace quorvane::stress {

namespace {

std::string record_bytes(const MemberRecord& r) {
  const RecordBytes b = encode_record(r);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// A board with the stress tests' host files, and the given member file and lists.
void lay_out_board(const std::string& dir, const std::vector<MemberRecord>& members,
                   const std::string& old_list, const std::string& removals,
                   const std::string& queue) {
  copy_stress_board_into(dir);
  std::string bytes;
  for (const MemberRecord& r : members) bytes += record_bytes(r);
  testing::write_bytes(dir + "/VORNAXIL.DAT", bytes);
  testing::write_bytes(dir + "/VORNAXIL.OLD", old_list);
  testing::write_bytes(dir + "/VORNAXIL.RMV", removals);
  testing::write_bytes(dir + "/VORNAXIL.SND", queue);
  testing::write_bytes(dir + "/HOST/CALLERS.TMP", "");
}

// The door file of Ann's call in record `record` (user number record - 1).
void write_door(const std::string& dir, std::uint64_t record) {
  std::string door;
  for (const std::string& line : door_lines("HOST/", static_cast<long long>(record) - 1, "ANN", 10))
    door += line + "\r\n";
  testing::write_bytes(dir + "/DOOR1.SYS", door);
}

// Members filling the slots before Ann's, so that her record crosses a 4096-byte block in
// the middle of fields a run changes: record 550's block boundary falls inside its expire
// date, record 600's between the verification status and the ratio.
constexpr std::uint64_t kEditedSlot = 600;
std::vector<MemberRecord> others(std::size_t count) {
  std::vector<MemberRecord> records;
  for (std::size_t i = 0; i < count; ++i)
    records.push_back(new_member_record("MEMBER " + std::to_string(i + 1), 20, 3));
  return records;
}

const std::vector<std::string> kCallTexts = {
    "VORNAXIL.OLD",     "VORNAXIL.RMV",      "VORNAXIL.SND", "DOOR1.SYS",
    "HOST/CALLERS.TMP", "HOST/DAILYLMT.DAT", "MSGS/",        "VERIFY.LST"};

// Ann's removal line, taken by the call: in the list, in force in a recovery file, or
// applied (the door file's uploads lowered), exactly once; twice only in the window the
// design leaves (the door file written, the recovery file not yet removed).
std::string removal_problem(const StateView& v, const std::string& door_before) {
  if (v.file("VORNAXIL.DAT").empty()) return "";
  int in_list = 0, recovered = 0;
  for (const std::string& l : lines_of(v.file("VORNAXIL.RMV"))) in_list += l.rfind("ANN:", 0) == 0;
  for (const std::string& l : v.recovered("VORNAXIL.RMV")) recovered += l.rfind("ANN:", 0) == 0;
  const std::string door = v.file("DOOR1.SYS");
  const bool door_new = door != door_before;
  const bool applied = door_new && lines_of(door).at(11) == "48";
  const int total = in_list + recovered + (applied ? 1 : 0);
  const int logged = count_of(v.file("HOST/CALLERS.TMP"), "Removed Upload Credit of");
  if (applied && logged != 1)
    return "the removal is applied with " + std::to_string(logged) + " log lines";
  if (total == 1) return "";
  if (total == 2 && applied && recovered == 1) return "tolerated: removal may apply twice";
  return "Ann's removal line is " + std::to_string(total) + " times in force (list " +
         std::to_string(in_list) + ", recovery " + std::to_string(recovered) + ", applied " +
         std::to_string(applied) + ")";
}

}  // namespace

// A call by Ann whose slot holds Bob (archived); her record lies in another slot (moved) with
// an expiry that falls due today (expired, a notice and a log line); she has a removal line.
TracedRun moving_expiring_call(bool no_ratio) {
  TracedRun run;
  run.what = "call that archives, moves, expires, notifies and removes";
  run.lay_out = [no_ratio](const std::string& dir) {
    std::vector<MemberRecord> members = others(kAnnsSlot - 1);
    members.push_back(new_member_record("BOB", 20, 3));
    MemberRecord ann = new_member_record("ANN", 10, 5);
    ann.expire_date = 20261201;
    if (no_ratio) ann.ratio = 999;  // the expiry then sets the host's counters back to 1
    ann.expiry_level = kExpiryOffset + 5;
    ann.expiry_status = kExpiryOffset + 1;
    members.push_back(ann);
    lay_out_board(dir, members, "DAVE,10\r\n", "ANN:2:100:bad files\r\nBOB:1:1:\r\n", "");
    write_door(dir, kAnnsSlot);
    // The journal kept at its length from earlier runs, an entry still in force for Bob's
    // record, which a tool that keeps no journal has changed since: it never comes back.
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/VORNAXIL.DAT").c_str(), &st), 0);
    testing::write_bytes(
        dir + "/VORNAXIL.DAT.JNL",
        journal_entry::encode(st.st_ino, kAnnsSlot, record_bytes(new_member_record("BOB", 30, 3)),
                              record_bytes(new_member_record("BOB", 99, 9))));
  };
  run.argv = {bin("vornaxil"), "DOOR1.SYS"};
  run.keys = "\r";
  run.text_files = kCallTexts;
  run.check = [](const StateView& v) -> std::string {
    // The expiry: the record holds it only once the door file shows it the host; until
    // then her record keeps it pending (the expire date not cleared), and an expired record
    // has its notice and its log line, once.
    const MemberRecord slot = decode_record(reinterpret_cast<const unsigned char*>(
        v.file("VORNAXIL.DAT").data() + (kAnnsSlot - 1) * kMemberRecordLength));
    const bool expired =
        trim(slot.name) == "ANN" && slot.expire_date == 0 && slot.security_level == 5;
    const bool pending =
        trim(slot.name) == "ANN" && slot.expire_date == 20261201 && slot.security_level == 10;
    const bool door_new = v.file("DOOR1.SYS") != v.before("DOOR1.SYS");
    if (door_new && !expired && !pending)
      return "the door file reports the call, Ann's record neither holds it nor keeps it pending";
    if (expired && !door_new) return "Ann's record is expired, the host's door file is not";
    const int level_lines = count_of(v.file("HOST/CALLERS.TMP"), "User Level Changed From");
    const int notices = count_of(v.file("MSGS/550.BBS"), "level on the BBS has now been changed!");
    if (level_lines > 1 || notices > 1)
      return "the expiry is reported twice (" + std::to_string(level_lines) + " log lines, " +
             std::to_string(notices) + " notices)";
    if (expired && (level_lines != 1 || notices < 1))
      return "Ann's record is expired without its notice and log line";
    return removal_problem(v, v.before("DOOR1.SYS"));
  };
  return run;
}

// A call by Ann, whose slot holds Bob (archived) and who comes back from the old-member list.
TracedRun restoring_call() {
  TracedRun run;
  run.what = "call that restores";
  run.lay_out = [](const std::string& dir) {
    std::vector<MemberRecord> members = others(kAnnsSlot - 1);
    members.push_back(new_member_record("BOB", 20, 3));
    MemberRecord ann = new_member_record("ANN", 10, 5);
    ann.expire_date = 20270101;
    lay_out_board(dir, members, "DAVE,10\r\n" + old_member_line(ann) + "\r\n",
                  "ANN:2:100:bad files\r\n", "");
    write_door(dir, kAnnsSlot);
  };
  run.argv = {bin("vornaxil"), "DOOR1.SYS"};
  run.keys = "\r";
  run.text_files = kCallTexts;
  run.check = [](const StateView& v) { return removal_problem(v, v.before("DOOR1.SYS")); };
  return run;
}

// A call by Ann with two queued files: she removes the first (flagged for deletion), the
// second goes back into the queue; Bob's entry waits.
TracedRun queue_call() {
  TracedRun run;
  run.what = "call with queued files";
  run.lay_out = [](const std::string& dir) {
    std::vector<MemberRecord> members = others(kAnnsSlot - 1);
    members.push_back(new_member_record("ANN", 10, 5));
    std::filesystem::create_directory(dir + "/F");
    testing::write_bytes(dir + "/F/ONE.ZIP", "one");
    lay_out_board(dir, members, "", "",
                  "ANN|" + dir +
                      "/F/ONE.ZIP|FIRST|Y|\r\nBOB|/F/B.ZIP|FOR BOB|N|\r\n"
                      "ANN|/F/TWO.ZIP|SECOND|N|\r\n");
    write_door(dir, kAnnsSlot);
  };
  run.argv = {bin("vornaxil"), "DOOR1.SYS"};
  run.keys = "R1Q";
  run.text_files = kCallTexts;
  run.check = [](const StateView& v) -> std::string {
    std::vector<std::string> held = lines_of(v.file("VORNAXIL.SND"));
    for (std::string& l : v.recovered("VORNAXIL.SND")) held.push_back(l);
    int one = 0, two = 0, bob = 0;
    for (const std::string& l : held) {
      one += l.find("/F/ONE.ZIP|") != std::string::npos;
      two += l.find("/F/TWO.ZIP|") != std::string::npos;
      bob += l.find("/F/B.ZIP|") != std::string::npos;
    }
    if (two != 1 || bob != 1)
      return "an entry that waits is held " + std::to_string(two) + " and " + std::to_string(bob) +
             " times";
    if (one > 1) return "the removed entry is held twice";
    if (one == 1 && !v.has("F/ONE.ZIP")) return "an entry whose file is gone";
    return "";
  };
  return run;
}

// REBUILD on the failing-I/O tests' board.
TracedRun rebuild_run() {
  TracedRun run;
  run.what = "REBUILD";
  run.lay_out = lay_out_rebuild_board;
  run.argv = {bin("rebuild")};
  run.text_files = {"VORNAXIL.OLD"};
  return run;
}

// VXLIFT: a 2.x member file converted in one rewrite.
TracedRun vxlift_run() {
  TracedRun run;
  run.what = "VXLIFT";
  run.lay_out = [](const std::string& dir) {
    std::string old_file;
    for (int i = 0; i < 60; ++i) {
      std::string r(81, ' ');
      for (std::size_t b = 0; b < 60; ++b) r[b] = static_cast<char>('A' + (i + b) % 26);
      r.replace(60, 2, i % 3 ? "99" : "00");
      r.replace(73, 8, "R       ");
      old_file += r;
    }
    testing::write_bytes(dir + "/VORNAXIL.DAT", old_file);
  };
  run.argv = {bin("vxlift")};
  run.member_records = false;
  return run;
}

// bracklen set on a record that crosses a block.
TracedRun bracklen_run() {
  TracedRun run;
  run.what = "bracklen set";
  run.lay_out = [](const std::string& dir) {
    std::vector<MemberRecord> members = others(kEditedSlot - 1);
    members.push_back(new_member_record("ANN", 10, 5));
    members.push_back(new_member_record("BOB", 20, 3));
    lay_out_board(dir, members, "", "", "");
  };
  run.argv = {bin("bracklen"), "set", "ANN", "level=77", "ratio=9"};
  run.text_files = {"VORNAXIL.OLD", "VORNAXIL.LOG"};
  // The change log holds a change whenever the record shows it, so that undo never takes
  // the change before it for the last one.
  run.check = [](const StateView& s) -> std::string {
    const std::string dat = s.file("VORNAXIL.DAT");
    if (dat.size() < kEditedSlot * kMemberRecordLength) return "";
    const MemberRecord ann = decode_record(reinterpret_cast<const unsigned char*>(dat.data()) +
                                           (kEditedSlot - 1) * kMemberRecordLength);
    const std::string log = s.file("VORNAXIL.LOG");
    if (ann.security_level == 77 && log.find("\tsecurity_level\t10\t77\t") == std::string::npos)
      return "the level is set but the change log does not hold it";
    if (ann.ratio == 9 && log.find("\tratio\t5\t9\t") == std::string::npos)
      return "the ratio is set but the change log does not hold it";
    return "";
  };
  return run;
}

TracedRun moving_call() { return moving_expiring_call(false); }

}  // namespace quorvane::stress
