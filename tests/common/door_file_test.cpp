#include "common/door_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/node_record.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::ScratchDir;

std::string lines(std::initializer_list<const char*> ls) {
  std::string s;
  for (const char* l : ls) s += std::string(l) + "\r\n";
  return s;
}

// The record number is the user number plus one, so 41 gives 42. The file stops after 10 lines,
// and the last entry of `lines` must still be there and empty.
TEST(DoorFile, ReadsTrimmedLinesAndDerivedValues) {
  ScratchDir dir;
  testing::write_bytes(dir.file("SFDOORS.DAT"), lines({" 41 ", "JOHN DOE", "pw", "JOHN", "0", "1",
                                                       "", "", "C:\\SF\\", "TRUE colour"}));
  DoorFile d = read_door_file(dir.file("SFDOORS.DAT"));
  EXPECT_EQ(d.lines_read, 10);
  EXPECT_EQ(d.line(DoorLine::kUserNumber), "41");
  EXPECT_EQ(d.member_record_number(), 42);
  EXPECT_EQ(d.line(DoorLine::kUserName), "JOHN DOE");
  EXPECT_TRUE(d.colour_mode());
  EXPECT_EQ(d.daily_limits_path(), "C:\\SF\\DAILYLMT.DAT");
  EXPECT_EQ(d.caller_log_path(), "C:\\SF\\CALLERS.TMP");
  EXPECT_EQ(d.lines.back(), "");
}

// Only the first four characters decide, and their case counts: "TRUEISH" switches colour on,
// while "True" and "TRU" do not.
TEST(DoorFile, ColourModeNeedsUpperCaseTrue) {
  struct Case {
    const char* line10;
    bool on;
  };
  const Case cases[] = {{"TRUE", true},  {"TRUEISH", true}, {"true", false},
                        {"True", false}, {"", false},       {"TRU", false}};
  for (const Case& c : cases) {
    DoorFile d;
    d.line(DoorLine::kColourFlag) = c.line10;
    EXPECT_EQ(d.colour_mode(), c.on) << c.line10;
  }
}

// User 0 is valid and gives record 1. Digits before other text count, so "7x" gives 8, but "1.5"
// and a number as large as 99999999999 give no record.
TEST(DoorFile, UnusableUserNumbers) {
  struct Case {
    const char* line1;
    std::optional<long long> r;
  };
  const Case cases[] = {{"0", 1},
                        {"", std::nullopt},
                        {"-1", std::nullopt},
                        {"abc", std::nullopt},
                        {"1.5", std::nullopt},
                        {"99999999999", std::nullopt},
                        {"7x", 8}};
  for (const Case& c : cases) {
    DoorFile d;
    d.line(DoorLine::kUserNumber) = c.line1;
    EXPECT_EQ(d.member_record_number(), c.r) << c.line1;
  }
}

// The input has 53 lines with leading blanks and bare line feeds. The first 50 come back trimmed,
// the rest keep their blanks, and all of them end in CR LF.
TEST(DoorFile, WriteBackHasFiftyCrLfLinesThenTheHostsExtraLines) {
  ScratchDir dir;
  std::string text;
  for (int i = 1; i <= 53; ++i) text += "  L" + std::to_string(i) + "\n";
  testing::write_bytes(dir.file("D.DAT"), text);
  chmod(dir.file("D.DAT").c_str(), 0640);
  DoorFile d = read_door_file(dir.file("D.DAT"));
  EXPECT_EQ(d.lines.back(), "L50");
  // The leading blank shows that a value set after reading is written as it stands, without
  // trimming.
  d.line(DoorLine::kSecurityLevel) = " 20";
  write_door_file(dir.file("D.DAT"), d);
  std::string out = testing::read_bytes(dir.file("D.DAT"));
  std::string expect;
  for (int i = 1; i <= 50; ++i)
    expect += (i == 11 ? std::string(" 20") : "L" + std::to_string(i)) + "\r\n";
  for (int i = 51; i <= 53; ++i) expect += "  L" + std::to_string(i) + "\r\n";
  EXPECT_EQ(out, expect);
  struct stat st;
  stat(dir.file("D.DAT").c_str(), &st);
  // Writing back must keep the permissions the file had before.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(DoorFile, ShortFileWritesEmptyLinesAndMissingFileIsCreated) {
  ScratchDir dir;
  DoorFile missing = read_door_file(dir.file("NONE.DAT"));
  EXPECT_EQ(missing.lines_read, 0);
  EXPECT_TRUE(testing::exists(dir.file("NONE.DAT")));
  testing::write_bytes(dir.file("S.DAT"), "0\r\nA\r\nB\r\nC\x1a");
  DoorFile d = read_door_file(dir.file("S.DAT"));
  EXPECT_EQ(d.lines_read, 4);
  // Four one-character lines take 3 bytes each with their CR LF and the 46 empty ones take 2, 104
  // in all; the closing 0x1A byte is not counted as text.
  EXPECT_EQ(door_file_text(d).size(), 3 + 3 + 3 + 3 + 46 * 2u);
}

TEST(NodeFile, NoticeDirectoryField) {
  std::string rec(256, '\0');
  rec[47] = 5;
  rec.replace(48, 8, "C:\\MSGS\\");
  EXPECT_EQ(node_record::notice_directory(rec), "C:\\MS");
  rec[47] = 40;
  std::string all = node_record::notice_directory(rec);
  EXPECT_EQ(all.size(), 28u);
  ScratchDir dir;
  EXPECT_EQ(read_notice_directory(dir.path() + "/"), "");
  EXPECT_TRUE(testing::exists(dir.file("SFNODE.DAT")));
  testing::write_bytes(dir.file("SFNODE.DAT"), rec.substr(0, 60));
  rec[47] = 5;
  testing::write_bytes(dir.file("SFNODE.DAT"), rec);
  EXPECT_EQ(read_notice_directory(dir.path() + "/"), "C:\\MS");
}

TEST(CallerLog, EightBlanksThenTheText) {
  ScratchDir dir;
  std::string path = dir.file("CALLERS.TMP");
  // The returned text has no line end; the CR LF appears only in the file.
  EXPECT_EQ(append_caller_log(path, "User Verified"), "        User Verified");
  append_caller_log(path, "Second");
  EXPECT_EQ(testing::read_bytes(path), "        User Verified\r\n        Second\r\n");
}

}  // namespace
}  // namespace quorvane
