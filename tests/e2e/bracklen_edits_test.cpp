// build/bin/bracklen's writes on a live board: every write of a member record waits for a
// member in a call and then refuses, an import or undo lands on the member it was made for
// after REBUILD moved the records, and undo passes over a change whose values are back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/member_record.h"
#include "platform/lock.h"
#include "tests/e2e/bracklen_board.h"
#include "tests/support/scratch_board.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {
namespace {

class BracklenEdits : public bracklen_testing::BracklenRun {
 protected:
  void SetUp() override {
    write_members({new_member_record("ANN", 10, 3), new_member_record("BOB", 20, 3),
                   new_member_record("CAROL", 30, 3), new_member_record("DAVE", 40, 3)});
    testing::write_bytes(dir.file("VORNAXIL.CFG"), "RATIO=3\r\nTYPE00=New\r\n");
  }
  MemberRecord member(std::uint64_t n) const {
    const std::string bytes = testing::read_bytes(dir.file("VORNAXIL.DAT"));
    return decode_record(reinterpret_cast<const unsigned char*>(bytes.data()) +
                         (n - 1) * kMemberRecordLength);
  }
  // What REBUILD does to the slots: BOB and CAROL change places.
  void swap_bob_and_carol() { write_members({member(1), member(3), member(2), member(4)}); }
  // An export with BOB's level edited to `level`.
  void export_with_bobs_level(const std::string& file, int level) {
    ASSERT_EQ(run({"export", "--format", "json"}), 0) << output;
    std::string json = output;
    const std::size_t bob = json.find("\"BOB");
    const std::size_t at = json.find("\"security_level\": 20", bob);
    ASSERT_NE(at, std::string::npos) << json;
    json.replace(at, 20, "\"security_level\": " + std::to_string(level));
    testing::write_bytes(dir.file(file), json);
  }
};

// A call holds its member's record from its lookup to its write-back; every command that
// writes a record waits for it, then refuses in one line, writing nothing (the call's
// write-back would otherwise put its copy back over the edit).
TEST_F(BracklenEdits, EveryWriteOfAMemberInACallIsRefused) {
  export_with_bobs_level("edited.json", 25);
  ASSERT_EQ(run({"export", "--format", "json"}), 0);
  testing::write_bytes(dir.file("all.json"), output);
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"set", {"set", "BOB", "level=21"}},
      {"set --where", {"set", "--where", "level=20..", "ratio=5"}},
      {"import", {"import", "edited.json"}},
      {"import --replace", {"import", "--replace", "--force", "all.json"}},
      {"undo", {"undo"}},
  };
  ASSERT_EQ(run({"set", "BOB", "status=1"}), 0) << output;  // for the undo below
  for (const auto& c : cases) {
    const std::string before = testing::read_bytes(dir.file("VORNAXIL.DAT"));
    const std::string log = testing::read_bytes(dir.file("VORNAXIL.LOG"));
    {
      const RecordLock in_call(dir.file("VORNAXIL.DAT"), 2, kMemberRecordLength, 0);
      ASSERT_TRUE(in_call.held());
      std::vector<std::string> args = {"--wait", "0.5"};  // the call is waited for so long
      args.insert(args.end(), c.args.begin(), c.args.end());
      EXPECT_EQ(run(args), 1) << c.what << ": " << output;
      EXPECT_NE(output.find("in a call; nothing written"), std::string::npos)
          << c.what << ": " << output;
    }
    EXPECT_EQ(testing::read_bytes(dir.file("VORNAXIL.DAT")), before) << c.what;
    EXPECT_EQ(testing::read_bytes(dir.file("VORNAXIL.LOG")), log) << c.what;
  }
  ASSERT_EQ(run({"undo"}), 0) << output;  // the call ended
  EXPECT_EQ(member(2).verification_status, 0);
}

// `set --where` over many members holds their records on one descriptor, so a board larger
// than the open-file limit is edited like a small one.
TEST_F(BracklenEdits, ASetOverMoreMembersThanTheOpenFileLimitHoldsThemOnOneDescriptor) {
  std::vector<MemberRecord> many;
  for (int i = 0; i < 300; ++i)
    many.push_back(new_member_record("M" + std::to_string(i), i % 2 ? 20 : 21, 3));
  write_members(many);
  ASSERT_EQ(run({"set", "--where", "level=20", "ratio=7"}, {"prlimit", "--nofile=64"}), 0)
      << output;
  EXPECT_NE(output.find("150 members matched, 150 changed"), std::string::npos) << output;
  EXPECT_EQ(member(2).ratio, 7);
  EXPECT_EQ(member(1).ratio, 3);
}

// A set over more members than one batch is written a batch at a time, yet it is one change:
// one undo puts every member back.
TEST_F(BracklenEdits, ASetOverManyBatchesIsOneChange) {
  std::vector<MemberRecord> many;
  for (int i = 0; i < 4200; ++i) many.push_back(new_member_record("M" + std::to_string(i), 20, 3));
  write_members(many);
  const std::string before = testing::read_bytes(dir.file("VORNAXIL.DAT"));
  ASSERT_EQ(run({"set", "--where", "level=20", "ratio=7"}), 0) << output.substr(0, 300);
  EXPECT_NE(output.find("4200 members matched, 4200 changed"), std::string::npos);
  EXPECT_EQ(member(4200).ratio, 7);
  ASSERT_EQ(run({"undo"}), 0) << output.substr(0, 300);
  EXPECT_EQ(testing::read_bytes(dir.file("VORNAXIL.DAT")), before);
  EXPECT_EQ(run({"undo"}), 1);  // nothing left: it was one change
}

// REBUILD moves members between slots; an export row and a change-log entry follow their
// member by name and slot marker, and never land on whoever holds the old number.
TEST_F(BracklenEdits, AnImportAndAnUndoAcrossARebuildLandOnTheirMember) {
  export_with_bobs_level("edited.json", 25);
  swap_bob_and_carol();
  ASSERT_EQ(run({"import", "edited.json"}), 0) << output;
  EXPECT_NE(output.find("row 2 \"BOB\" is record #3 now"), std::string::npos) << output;
  EXPECT_EQ(member(3).security_level, 25);  // BOB
  EXPECT_EQ(member(2).security_level, 30);  // CAROL untouched

  ASSERT_EQ(run({"set", "DAVE", "level=44"}), 0);
  ASSERT_EQ(run({"undo"}), 0) << output;  // DAVE's set
  ASSERT_EQ(run({"set", "BOB", "level=26"}), 0);
  swap_bob_and_carol();  // BOB back at #2
  ASSERT_EQ(run({"undo"}), 0) << output;
  EXPECT_EQ(member(2).security_level, 25);  // BOB's level before the set
  EXPECT_EQ(member(3).security_level, 30);
  EXPECT_EQ(member(4).security_level, 40);

  // A member no record holds now: refused, naming the row, nothing written.
  MemberRecord gone = member(2);
  gone.name = "ZED";
  write_members({member(1), gone, member(3), member(4)});
  const std::string before = testing::read_bytes(dir.file("VORNAXIL.DAT"));
  EXPECT_EQ(run({"import", "edited.json"}), 1);
  EXPECT_NE(output.find("row 2 \"BOB\": no one record holds this member now"), std::string::npos)
      << output;
  EXPECT_EQ(testing::read_bytes(dir.file("VORNAXIL.DAT")), before);
}

// A change whose values a call has put back already (a level reset at the next call) is
// marked undone, and undo goes on to the one before; later undos do not stop there.
TEST_F(BracklenEdits, UndoMarksAChangeAlreadyBackAndGoesOnToTheOneBefore) {
  ASSERT_EQ(run({"set", "ANN", "ratio=8"}), 0);
  ASSERT_EQ(run({"set", "BOB", "level=50"}), 0);
  MemberRecord bob = member(2);
  bob.security_level = 20;  // the call set the host's level again
  write_members({member(1), bob, member(3), member(4)});
  ASSERT_EQ(run({"undo"}), 0) << output;
  EXPECT_NE(output.find("marked undone"), std::string::npos) << output;
  EXPECT_NE(output.find("ratio 8 -> 3"), std::string::npos) << output;
  EXPECT_EQ(member(1).ratio, 3);
  EXPECT_EQ(run({"undo"}), 1) << output;
  EXPECT_NE(output.find("nothing to undo"), std::string::npos) << output;

  // The same for a queued file a call has taken.
  testing::write_bytes(dir.file("NEWS.ZIP"), "zip");
  ASSERT_EQ(run({"set", "ANN", "ratio=9"}), 0);
  ASSERT_EQ(run({"queue", "ANN", "NEWS.ZIP", "news"}), 0) << output;
  testing::write_bytes(dir.file("VORNAXIL.SND"), "");
  ASSERT_EQ(run({"undo"}), 0) << output;
  EXPECT_EQ(member(1).ratio, 3);
}

}  // namespace
}  // namespace quorvane::e2e

namespace quorvane::e2e {
namespace {

// Warnings are about the fields a command changes, each said once with its count; a status
// with no text in the configuration is a note about the configuration.
TEST_F(BracklenEdits, WarningsAreAboutTheChangedFieldsAndSaidOnce) {
  ASSERT_EQ(run({"set", "--where", "level=..30", "status=7"}), 0) << output;
  EXPECT_NE(output.find("bracklen: note: verification status 7 has no TYPE07 text in "
                        "VORNAXIL.CFG; #1 \"ANN\" (and 2 more records) has it\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("bracklen: note", output.find("TYPE07") + 1), std::string::npos) << output;
  ASSERT_EQ(run({"set", "--where", "level=..30", "ratio=5"}), 0) << output;
  EXPECT_EQ(output.find("TYPE07"), std::string::npos) << output;  // the status is not changed

  // An import of a level gets the same note as `set level`.
  export_with_bobs_level("edited.json", 25);
  ASSERT_EQ(run({"import", "edited.json"}), 0) << output;
  EXPECT_NE(output.find("bracklen: level: the member's next call sets the level"),
            std::string::npos)
      << output;
}

}  // namespace
}  // namespace quorvane::e2e

namespace quorvane::e2e {
namespace {

// The restore an export is for: a data directory whose member file is gone gets it back;
// a directory that is no board's stays untouched. A dry run shows each record's changes.
TEST_F(BracklenEdits, AReplaceRestoresAMissingMemberFileInADataDirectory) {
  const std::string original = testing::read_bytes(dir.file("VORNAXIL.DAT"));
  export_with_bobs_level("edited.json", 25);
  ASSERT_EQ(run({"import", "--replace", "--dry-run", "edited.json"}), 0) << output;
  EXPECT_NE(output.find("#2 \"BOB\": security_level 20 -> 25\n"), std::string::npos) << output;
  EXPECT_EQ(testing::read_bytes(dir.file("VORNAXIL.DAT")), original);

  ASSERT_EQ(run({"export"}), 0);
  testing::write_bytes(dir.file("members.csv"), output);
  ASSERT_EQ(unlink(dir.file("VORNAXIL.DAT").c_str()), 0);
  ASSERT_EQ(run({"import", "--replace", "members.csv"}), 0) << output;
  EXPECT_EQ(testing::read_bytes(dir.file("VORNAXIL.DAT")), original);

  ASSERT_EQ(unlink(dir.file("VORNAXIL.DAT").c_str()), 0);
  ASSERT_EQ(unlink(dir.file("VORNAXIL.CFG").c_str()), 0);
  EXPECT_EQ(run({"import", "--replace", "--force", "members.csv"}), 1) << output;
  EXPECT_NE(output.find("no member file"), std::string::npos) << output;
  EXPECT_FALSE(testing::exists(dir.file("VORNAXIL.DAT")));
}

}  // namespace
}  // namespace quorvane::e2e

namespace quorvane::e2e {
namespace {

// Two machines on one board may run bracklen with the same process id in the same second
// (here two pid namespaces, where both are process 1): two runs are two changes, and undo
// takes back the last only.
TEST_F(BracklenEdits, TwoRunsWithOneProcessIdInOneSecondAreTwoChanges) {
  if (geteuid() != 0) GTEST_SKIP() << "pid namespaces need root";
  if (run({"list"}, {"unshare", "-p", "-f"}) != 0) GTEST_SKIP() << "no pid namespace: " << output;
  ASSERT_EQ(run({"set", "ANN", "ratio=5"}, {"unshare", "-p", "-f"}), 0) << output;
  ASSERT_EQ(run({"set", "BOB", "ratio=6"}, {"unshare", "-p", "-f"}), 0) << output;
  const std::string log = testing::read_bytes(dir.file("VORNAXIL.LOG"));
  ASSERT_NE(log.find("20261222100000-1"), std::string::npos) << log;  // process 1 both times
  ASSERT_EQ(run({"undo"}), 0) << output;
  EXPECT_EQ(member(2).ratio, 3);
  EXPECT_EQ(member(1).ratio, 5);
}

}  // namespace
}  // namespace quorvane::e2e
