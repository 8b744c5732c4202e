/*
 * Runs the editor's commands against real files in a scratch data directory and compares what they
 * leave on disk. The fixture writes two members and makes that directory current, since the
 * commands take no path to it. Accepted commands are checked by record or by exact bytes, and
 * refused ones by a Refusal together with files that are unchanged or still absent. One test holds
 * the member file's lock to show that a change waits for it.
 */
#include "editor/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "common/member_file.h"
#include "editor/values.h"
#include "platform/lock.h"
#include "tests/support/test_support.h"

namespace quorvane::editor {
namespace {

using quorvane::testing::InDirectory;
using quorvane::testing::read_bytes;
using quorvane::testing::ScratchDir;
using quorvane::testing::write_bytes;

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemberFile file(dir_.file("VORNAXIL.DAT"));
    file.write(1, new_member_record("ANN", 10, 3));
    file.write(2, new_member_record("BOB SMITH", 20, 999));
  }
  std::string members() const { return read_bytes(dir_.file("VORNAXIL.DAT")); }

  ScratchDir dir_;
  // Must stay below dir_, since members are built in order of declaration and this one needs its
  // path.
  InDirectory in_{dir_.path()};
  std::ostringstream out_;
};

TEST_F(BoardTest, SetChangesOnlyTheNamedRecord) {
  // The name is found although its case differs from the record's.
  EXPECT_EQ(set_command("bob smith", {"level=30", "bank=5000", "expire=2026-12-31"}, out_), 0);
  MemberFile file("VORNAXIL.DAT");
  MemberRecord bob = new_member_record("BOB SMITH", 30, 999);
  // No assignment names the mode: setting a bank size also turns it to "Y".
  bob.account_mode = "Y";
  bob.bank_size = 5000;
  bob.expire_date = 20261231;
  EXPECT_EQ(file.read(2), bob);
  EXPECT_EQ(file.read(1), new_member_record("ANN", 10, 3));
  // The change went into record 2 and was not added as a third.
  EXPECT_EQ(file.whole_records(), 2u);
}

TEST_F(BoardTest, ARefusedSetWritesNothing) {
  const std::string before = members();
  // level=20 is acceptable by itself and comes first, so the bytes stay the same only if every
  // assignment is checked before the record is written.
  EXPECT_THROW(set_command("ANN", {"level=20", "ratio=70000"}, out_), Refusal);
  EXPECT_THROW(set_command("NOBODY", {"level=20"}, out_), Refusal);
  EXPECT_THROW(set_command("#3", {"level=20"}, out_), Refusal);  // past the end: no record
  EXPECT_EQ(members(), before);
}

TEST_F(BoardTest, NamesThatMatchTwoMembersAreRefused) {
  MemberFile("VORNAXIL.DAT").write(3, new_member_record("ANN", 5, 3));
  const std::string before = members();
  // Caught by hand because the message is compared too; it must list the record numbers that the
  // sysop can use instead.
  try {
    set_command("ANN", {"level=1"}, out_);
    FAIL() << "not refused";
  } catch (const Refusal& e) {
    EXPECT_STREQ(e.what(), "2 members are named \"ANN\" (#1, #3); name one by its record number");
  }
  EXPECT_EQ(members(), before);
  EXPECT_EQ(set_command("#3", {"level=1"}, out_), 0);
}

TEST_F(BoardTest, SetWaitsForTheMemberFileLock) {
  // Written by the editor thread and read by this one, hence atomic.
  std::atomic<bool> done{false};
  std::thread editor;
  {
    FileLock node(dir_.file("VORNAXIL.DAT"));  // a node in the middle of a record write-back
    editor = std::thread([&] {
      std::ostringstream out;
      set_command("ANN", {"level=11"}, out);
      done = true;
    });
    // Gives the thread time to reach the lock. A set that ignored the lock would have finished by
    // now and the next two checks would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done);
    EXPECT_EQ(MemberFile("VORNAXIL.DAT").read(1).security_level, 10);
  }
  // The lock was released at the end of the block above. Joining inside that block would hang,
  // with the editor waiting for the lock and this thread for the editor.
  editor.join();
  EXPECT_EQ(MemberFile("VORNAXIL.DAT").read(1).security_level, 11);
}

TEST_F(BoardTest, QueueAndRemovalLinesAreAppendedInTheDoorsForm) {
  write_bytes(dir_.file("VORNAXIL.SND"), "CAROL|/x|y|N|\r\n");
  write_bytes(dir_.file("NEWS.ZIP"), "zip");
  // The line already in the file stays. The new one takes the name as the record spells it, the
  // description without its outer blanks, and Y for true.
  EXPECT_EQ(queue_command("bob smith", dir_.file("NEWS.ZIP"), " This week's news ", true, out_), 0);
  EXPECT_EQ(read_bytes(dir_.file("VORNAXIL.SND")),
            "CAROL|/x|y|N|\r\nBOB SMITH|" + dir_.file("NEWS.ZIP") + "|This week's news|Y|\r\n");

  EXPECT_EQ(queue_command("ANN", "./NEWS.ZIP", "again", false, out_), 0);  // a full path is kept
  EXPECT_NE(read_bytes(dir_.file("VORNAXIL.SND"))
                .find("\r\nANN|" + dir_.file("NEWS.ZIP") + "|again|N|\r\n"),
            std::string::npos);

  // "#1" is written as ANN, because the line carries the member's name. With an empty reason the
  // last colon still stands, as the second line shows.
  EXPECT_EQ(remove_credit_command("#1", "2", "750", "bad archive", out_), 0);
  EXPECT_EQ(remove_credit_command("ANN", "0", "1.5", "", out_), 0);
  EXPECT_EQ(read_bytes(dir_.file("VORNAXIL.RMV")), "ANN:2:750:bad archive\r\nANN:0:1.5:\r\n");
}

TEST_F(BoardTest, RefusedListLinesLeaveTheFilesAlone) {
  write_bytes(dir_.file("NEWS.ZIP"), "zip");
  EXPECT_THROW(queue_command("ANN", dir_.file("MISSING.ZIP"), "d", false, out_), Refusal);
  // A "|" separates the fields of a queue line, so one inside the description would shift those
  // after it.
  EXPECT_THROW(queue_command("ANN", dir_.file("NEWS.ZIP"), "a|b", false, out_), Refusal);
  EXPECT_THROW(queue_command("ANN", dir_.file("NEWS.ZIP"), "  ", false, out_), Refusal);
  // A line break in the description would end ANN's line early and make the rest a queue entry of
  // its own for EVE.
  EXPECT_THROW(
      queue_command("ANN", dir_.file("NEWS.ZIP"), "line\r\nEVE|/etc/passwd|x|N", false, out_),
      Refusal);
  EXPECT_THROW(queue_command("EVE", dir_.file("NEWS.ZIP"), "d", false, out_), Refusal);
  EXPECT_THROW(remove_credit_command("ANN", "-1", "5", "", out_), Refusal);
  EXPECT_THROW(remove_credit_command("ANN", "two", "5", "", out_), Refusal);
  EXPECT_THROW(remove_credit_command("ANN", "0", "0", "", out_), Refusal);
  // Here the line break would add a second removal line, for BOB.
  EXPECT_THROW(remove_credit_command("ANN", "1", "5", "a\nBOB:9:9:", out_), Refusal);
  // Neither file existed before, so a refusal must not even create an empty one.
  EXPECT_FALSE(quorvane::testing::exists(dir_.file("VORNAXIL.SND")));
  EXPECT_FALSE(quorvane::testing::exists(dir_.file("VORNAXIL.RMV")));
}

TEST_F(BoardTest, ImportRestoresAnExportAndARefusedImportWritesNothing) {
  const std::string original = members();
  std::ostringstream csv;
  export_command(ExportFormat::kCsv, csv);
  write_bytes(dir_.file("members.csv"), csv.str());
  set_command("ANN", {"level=99"}, out_);
  Session replace_anyway;
  replace_anyway.force = true;  // the file changed since the export: a whole replace is forced
  EXPECT_EQ(import_command("members.csv", out_, replace_anyway, true), 0);
  // Compared as bytes, so ANN's level is back at 10 and nothing else has moved.
  EXPECT_EQ(members(), original);

  // The added row comes after the export's end line and is numbered 7 where the file holds two
  // records. Force does not excuse a faulty text, and the rows before it are not written either.
  write_bytes(dir_.file("bad.csv"), csv.str() + "7,\"X\",1,0,0,0,0,0,\"99\",\"   \",0,\"N\",-1\n");
  EXPECT_THROW(import_command("bad.csv", out_, replace_anyway, true), Refusal);
  EXPECT_EQ(members(), original);
}

TEST(Commands, RefuseToRunOutsideADataDirectory) {
  ScratchDir dir;
  InDirectory in(dir.path());
  std::ostringstream out;
  EXPECT_THROW(list_command({}, false, out), Refusal);
  EXPECT_THROW(set_command("ANN", {"level=1"}, out), Refusal);
  EXPECT_THROW(check_command(out), Refusal);
  // A refused command must not leave new files behind, or the directory would look like a data
  // directory to the next one.
  EXPECT_FALSE(quorvane::testing::exists(dir.file("VORNAXIL.DAT")));
  EXPECT_FALSE(quorvane::testing::exists(dir.file("VORNAXIL.CFG")));
}

}  // namespace
}  // namespace quorvane::editor
