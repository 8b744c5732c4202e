// REBUILD run as the sysop runs it, in a scratch data directory: once with its output going
// to a pipe (plain lines), once on a terminal read through a terminal emulator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/journal_entry.h"
#include "common/member_record.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "tests/support/terminal_run.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {
namespace {

using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

const std::string kRebuild = std::string(QUORVANE_BIN_DIR) + "/rebuild";

const std::vector<std::string> kEnv = testing::faked_clock("2026-03-04 05:06:07", true);

std::string host_record(const std::string& name, int level) {
  std::string r(315, '\0');
  r[0] = static_cast<char>(name.size());
  r.replace(1, name.size(), name);
  r[114] = static_cast<char>(level & 0xFF);
  r[115] = static_cast<char>((level >> 8) & 0xFF);
  return r;
}

MemberRecord member(const std::string& name, std::int16_t level) {
  MemberRecord r;
  r.name = fixed_field(name, 30);
  r.security_level = level;
  r.verification_status = 2;
  r.ratio = 4;
  r.expire_date = 20270301;
  r.expiry_level = 90000005;
  r.expiry_status = 90000001;
  r.slot_marker.assign(2, '9');
  r.bank_size = -1;  // reserved blanks, bank end mark 0 and mode "N" as a record starts
  return r;
}

std::string bytes_of(const std::vector<MemberRecord>& records) {
  std::string out;
  for (const MemberRecord& r : records) {
    const RecordBytes b = encode_record(r);
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  return out;
}

// ANN stays, CAROL moved down over BOB (who goes to the old-member list), JOHN SMITH comes
// back from the old-member list and NEWBIE is found nowhere.
struct Board {
  ScratchDir dir;
  Board() {
    write_bytes(dir.file("SFUSERS.DAT"), host_record("ANN", 10) + host_record("CAROL", 30) +
                                             host_record("JOHN SMITH", 40) +
                                             host_record("NEWBIE", 15));
    write_bytes(dir.file("VORNAXIL.DAT"),
                bytes_of({member("ANN", 10), member("BOB", 20), member("CAROL", 30)}));
    write_bytes(dir.file("VORNAXIL.OLD"),
                "JOHN SMITH,40,1,5,20270101,12,90000001,99,   ,0,N,-1\r\n OTHER,1\r\n");
    write_bytes(dir.file("VORNAXIL.CFG"), "RATIO=3\r\n");
  }

  void expect_files() const {
    MemberRecord john = member("JOHN SMITH", 40);
    john.verification_status = 1;
    john.ratio = 5;
    john.expire_date = 20270101;
    john.expiry_level = 90000012;
    MemberRecord newbie;
    newbie.name = fixed_field("NEWBIE", 30);
    newbie.security_level = 15;
    newbie.ratio = 3;
    newbie.slot_marker.assign(2, '9');
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")),
              bytes_of({member("ANN", 10), member("CAROL", 30), john, newbie}));
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")),
              "OTHER,1\r\n" + old_member_line(member("BOB", 20)) + "\r\n");
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")),
              "03-04-2026   05:06:07\r\n"
              "These users where NOT found in ANY Vornaxil Files\r\n"
              "Default information was used for each user listed\r\n"
              "Please Check each user with BRACKLEN completely!!!\r\n"
              "[ ] NEWBIE\r\n");
    EXPECT_EQ(read_bytes(dir.file("USERBACK.CHK")),
              "[ ] JOHN SMITH                    -Restored To VORNAXIL.DAT, Please Check\r\n");
  }
};

std::vector<std::string> with_program(std::vector<std::string> argv) {
  argv.push_back(kRebuild);
  return argv;
}

TEST(RebuildRun, PlainOutputAndFiles) {
  Board board;
  std::string output;
  const int status = testing::run(board.dir.path(), with_program({}), kEnv, "", output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output,
            "Operation complete\r\n"
            "Remember to Check VORNAXIL.CHK For Users Needing Special Checking!!\r\n"
            "VORNAXIL.OLD now contains duplicates or old users that where purged!\r\n"
            "USERBACK.CHK now contains restored users that should be checked!\r\n");
  board.expect_files();
}

TEST(RebuildRun, ClosingScreenOnATerminal) {
  Board board;
  const TerminalRun run = run_on_terminal(board.dir.path(), with_program({}), kEnv);
  ASSERT_EQ(run.status, 0) << run.bytes;
  EXPECT_EQ(run.rows[9], std::string(30, ' ') + "Operation complete");
  EXPECT_EQ(run.rows[11],
            "    Remember to Check VORNAXIL.CHK For Users Needing Special Checking!!");
  EXPECT_EQ(run.rows[13],
            "    VORNAXIL.OLD now contains duplicates or old users that where purged!");
  EXPECT_EQ(run.rows[15], std::string(7, ' ') +
                              "USERBACK.CHK now contains restored users that should be checked!");
  for (int r : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25})
    EXPECT_EQ(run.rows[static_cast<std::size_t>(r - 1)], "") << "row " << r;
  EXPECT_EQ(run.cell(10, 31).foreground, 7);
  EXPECT_EQ(run.cell(10, 31).background, 0);
  // The run was drawn live: the frame's title and the search window went out on the way.
  EXPECT_NE(run.bytes.find("Quorvane Rebuild Data And Alignment Utility"), std::string::npos);
  EXPECT_NE(run.bytes.find("Searching For:"), std::string::npos);
  EXPECT_NE(run.bytes.find("\xE2\x96\x91"), std::string::npos);  // character 176 as UTF-8
  board.expect_files();
}

TEST(RebuildRun, MakesWholeARecordACrashLeftInTheJournal) {
  ScratchDir dir;
  std::vector<MemberRecord> members;
  std::string host;
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G"}) {
    members.push_back(member(name, 10));
    host += host_record(name, 10);
  }
  write_bytes(dir.file("SFUSERS.DAT"), host);
  write_bytes(dir.file("VORNAXIL.CFG"), "RATIO=3\r\n");
  // Record 7 crosses the first sector's end: its new expiry date is only in the journal.
  write_bytes(dir.file("VORNAXIL.DAT"), bytes_of(members));
  const std::string before = bytes_of({members[6]});
  members[6].expire_date = 20301231;
  const std::string whole = bytes_of({members[6]});
  struct stat st {};
  ASSERT_EQ(stat(dir.file("VORNAXIL.DAT").c_str(), &st), 0);
  write_bytes(dir.file("VORNAXIL.DAT.JNL"), journal_entry::encode(st.st_ino, 7, before, whole));
  std::string output;
  EXPECT_EQ(testing::run(dir.path(), {kRebuild}, kEnv, "", output), 0) << output;
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), bytes_of(members));
}

// A torn append's leftover at the end of VORNAXIL.OLD (part of B's line, without its line
// end) is no member: B is found nowhere and gets a default record, and the rewritten list
// loses the leftover, said once in VORNAXIL.ERR.
TEST(RebuildRun, ATornLastLineOfTheOldMemberListIsNoMember) {
  ScratchDir dir;
  write_bytes(dir.file("SFUSERS.DAT"), host_record("A", 10) + host_record("B", 10));
  write_bytes(dir.file("VORNAXIL.CFG"), "RATIO=3\r\n");
  write_bytes(dir.file("VORNAXIL.DAT"), bytes_of({member("A", 10)}));
  write_bytes(dir.file("VORNAXIL.OLD"), old_member_line(member("B", 40)).substr(0, 40));
  std::string output;
  EXPECT_EQ(testing::run(dir.path(), {kRebuild}, kEnv, "", output), 0) << output;
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")), "");
  EXPECT_EQ(read_bytes(dir.file("USERBACK.CHK")).find("B "), std::string::npos);
  const std::string b = read_bytes(dir.file("VORNAXIL.DAT")).substr(kMemberRecordLength);
  ASSERT_EQ(b.size(), kMemberRecordLength);
  EXPECT_NE(decode_record(reinterpret_cast<const unsigned char*>(b.data())).security_level, 40);
  const std::string error = read_bytes(dir.file("VORNAXIL.ERR"));
  EXPECT_NE(error.find("VORNAXIL.OLD ended in part of a line"), std::string::npos) << error;
  EXPECT_EQ(error.find("\r\n"), error.size() - 2) << error;
}

// A refusal a script can see: exit status 1.
TEST(RebuildRun, NoHostUsersTouchesNoMemberFileAndExitsOne) {
  ScratchDir dir;
  write_bytes(dir.file("SFUSERS.DAT"), "");  // there, but without users
  std::string output;
  EXPECT_EQ(testing::run(dir.path(), {kRebuild}, {}, "", output), 1);
  EXPECT_EQ(output,
            "FILE: SFUSERS.DAT -=> No Users Or File Not Found\r\n"
            "Please copy SFUSERS.DAT to This directory and try again!\r\n");
  EXPECT_FALSE(testing::exists(dir.file("VORNAXIL.DAT")));
  EXPECT_TRUE(testing::exists(dir.file("VORNAXIL.OLD")));
  EXPECT_NE(read_bytes(dir.file("VORNAXIL.CHK")).find("These users where NOT found"),
            std::string::npos);
}

TEST(RebuildRun, FailureEndsWithOneLineAndLeavesTheMemberFile) {
  Board board;
  const std::string before = read_bytes(board.dir.file("VORNAXIL.DAT"));
  std::filesystem::remove(board.dir.file("VORNAXIL.OLD"));
  std::filesystem::create_directory(board.dir.file("VORNAXIL.OLD"));  // cannot be read
  std::string output;
  EXPECT_EQ(testing::run(board.dir.path(), {kRebuild}, {}, "", output), 1);
  EXPECT_NE(output.find("VORNAXIL.OLD"), std::string::npos) << output;
  EXPECT_EQ(read_bytes(board.dir.file("VORNAXIL.DAT")), before);
  const std::string err = read_bytes(board.dir.file("VORNAXIL.ERR"));
  EXPECT_NE(err.find("VORNAXIL.OLD"), std::string::npos);
  EXPECT_EQ(err.find("\r\n"), err.size() - 2);  // one line
}

// Each kind of window the run opens reaches the sysop's screen at least once, even on a
// board of a few users: CAROL is copied, JOHN SMITH restored and NEWBIE found nowhere.
TEST(RebuildRun, EveryKindOfWindowIsShownOnATerminal) {
  Board board;
  const TerminalRun run = run_on_terminal(board.dir.path(), with_program({}), kEnv);
  ASSERT_EQ(run.status, 0) << run.bytes;
  for (const char* text : {"Checking VORNAXIL.DAT", "Checking VORNAXIL.OLD", "User Not found",
                           "Using Default Values", "CAROL", "JOHN SMITH", "NEWBIE"})
    EXPECT_NE(run.bytes.find(text), std::string::npos) << text;
  board.expect_files();
}

}  // namespace
}  // namespace quorvane::e2e
