#include "door/upload_removal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "door/call_state.h"
#include "door/notices.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::InDirectory;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

TEST(RemovalLine, Parsing) {
  struct Case {
    const char* line;
    bool counted;
    double files;
    double kilobytes;
  };
  const Case cases[] = {
      {"JOHN DOE:2:750:BAD ZIPS", true, 2, 750},
      {"JOHN DOE:2:750:", true, 2, 750},
      {"JOHN DOE:2:750:A:B:C", true, 2, 750},
      {"JOHN DOE:2:750", false, 0, 0},      // no third ":"
      {"JOHN DOE::750:X", false, 0, 0},     // empty files field
      {"JOHN DOE:2::X", false, 0, 0},       // empty kilobytes field
      {":2:750:X", false, 0, 0},            // empty name
      {"JOHN DOES:2:750:X", false, 0, 0},   // another member
      {"JOHN DOE :2:750:X", false, 0, 0},   // the name is compared exactly
      {"JOHN DOE:X:1.5K:Y", true, 0, 1.5},  // numeric values of the fields
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<RemovalEntry> entry = removal_entry_for(c.line, "JOHN DOE");
    ASSERT_EQ(entry.has_value(), c.counted);
    if (entry) {
      EXPECT_EQ(entry->files, c.files);
      EXPECT_EQ(entry->kilobytes, c.kilobytes);
    }
  }
}

TEST(RemovalList, CountedLinesSumAndOthersStayTrimmedInUpperCase) {
  const RemovalScan scan = scan_removal_list(
      {"  a:1:100:first  ", "b:5:500:other", "", "A:2:50:second", "a:3:7", "  ", "weird line"},
      "A");
  // The lower-case, padded first line matches "A", so trimming and upper-casing come before the
  // comparison. The sums are 1 + 2 files and 100 + 50 kilobytes.
  EXPECT_EQ(scan.removed.files, 3);
  EXPECT_EQ(scan.removed.kilobytes, 150);
  // "a:3:7" bears the right name but lacks the third colon, so it is kept and not counted. Blank
  // lines keep their places as empty ones.
  EXPECT_EQ(scan.kept_lines,
            (std::vector<std::string>{"B:5:500:OTHER", "", "A:3:7", "", "WEIRD LINE"}));
}

// 3 less 5 would be -2 and is raised to 1; even a counter that was 0 comes out as 1.
TEST(RemovalList, LoweredCounterNeverBelowOne) {
  EXPECT_EQ(lowered_counter(3, 5), "1");
  EXPECT_EQ(lowered_counter(10, 2), "8");
  EXPECT_EQ(lowered_counter(0, 1), "1");
  EXPECT_EQ(lowered_counter(12000, 750), "11250");
}

TEST(RemovalList, LogText) {
  // A kilobyte is written as 1000 bytes here, so 750 becomes 750,000.
  EXPECT_EQ(removal_log_text({2, 750}),
            "Removed Upload Credit of 2 files, totalling 750,000 bytes.");
  EXPECT_EQ(removal_log_text({0, 200}),
            "Removed Upload Credit of 0 files, totalling 200,000 bytes.");
}

// in is built from dir.path(), so it must be declared after dir; it is also destroyed before it.
struct RemovalFixture : ::testing::Test {
  ScratchDir dir;
  InDirectory in{dir.path()};
  CallState state;

  void SetUp() override {
    std::filesystem::create_directory(dir.file("host"));
    // Mixed case on purpose: the entries in the lists below are in capitals or small letters and
    // still have to match.
    state.door.line(DoorLine::kUserName) = "John Doe";
    state.door.line(DoorLine::kHostDirectory) = dir.file("host") + "/";
    state.door.line(DoorLine::kFilesUploaded) = "7";
    state.door.line(DoorLine::kKilobytesUploaded) = "1234";
    // With an empty notice directory the notice lands in the working directory, and record number
    // 5 names it 5.BBS.
    state.notice_directory = "";
    state.record_number = 5;
  }
  std::string log() { return read_bytes(dir.file("host/CALLERS.TMP")); }
  std::string notice() { return read_bytes(dir.file("5.BBS")); }
};

TEST_F(RemovalFixture, EntriesForTheCallerAreTakenOutAppliedNotifiedAndLogged) {
  write_bytes(dir.file("VORNAXIL.RMV"),
              "john doe:1:500:bad archive\r\nmary:3:10:x\r\n  JOHN DOE:1:250:dup  \r\n\r\n");
  remove_upload_credit(state);
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.RMV")), "MARY:3:10:X\r\n\r\n");
  // Both entries are applied in one go: 7 less 2 files leaves 5, and 1234 less 750 kilobytes
  // leaves 484.
  EXPECT_EQ(state.door.line(DoorLine::kFilesUploaded), "5");
  EXPECT_EQ(state.door.line(DoorLine::kKilobytesUploaded), "484");
  EXPECT_EQ(log(), "        Removed Upload Credit of 2 files, totalling 750,000 bytes.\r\n");
  EXPECT_EQ(notice(), notice_block(builtin_upload_removal_lines(2, 750, "")));
}

TEST_F(RemovalFixture, KilobytesOnlyChangeLine29AndSayZeroFiles) {
  write_bytes(dir.file("VORNAXIL.RMV"), "JOHN DOE:0:200:x\r\n");
  remove_upload_credit(state);
  // No files are taken off, so this counter stays as it was while the kilobytes drop from 1234 to
  // 1034.
  EXPECT_EQ(state.door.line(DoorLine::kFilesUploaded), "7");
  EXPECT_EQ(state.door.line(DoorLine::kKilobytesUploaded), "1034");
  EXPECT_EQ(log(), "        Removed Upload Credit of 0 files, totalling 200,000 bytes.\r\n");
  EXPECT_NE(notice().find("  that you uploaded 0 files that did NOT meet\r\n"), std::string::npos);
  // The list stays as an empty file once its last entry is taken.
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.RMV")), "");
}

TEST_F(RemovalFixture, MoreFilesThanUploadedLeavesOne) {
  state.door.line(DoorLine::kFilesUploaded) = "3";
  write_bytes(dir.file("VORNAXIL.RMV"), "JOHN DOE:5:0:x\r\n");
  remove_upload_credit(state);
  EXPECT_EQ(state.door.line(DoorLine::kFilesUploaded), "1");
  EXPECT_EQ(state.door.line(DoorLine::kKilobytesUploaded), "1234");
}

TEST_F(RemovalFixture, NothingForTheCallerChangesNothingButTheListForm) {
  write_bytes(dir.file("VORNAXIL.RMV"), "JOHN DOE:2:750\r\n  other:1:1:x\n");
  remove_upload_credit(state);
  // The rewrite happens even when nothing is counted: the second line loses its indent, goes to
  // upper case and gets CR LF in place of its bare LF.
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.RMV")), "JOHN DOE:2:750\r\nOTHER:1:1:X\r\n");
  EXPECT_EQ(state.door.line(DoorLine::kFilesUploaded), "7");
  EXPECT_EQ(state.door.line(DoorLine::kKilobytesUploaded), "1234");
  EXPECT_EQ(log(), "");
  EXPECT_FALSE(testing::exists(dir.file("5.BBS")));
}

TEST_F(RemovalFixture, ZeroSumsWriteNoNotice) {
  write_bytes(dir.file("VORNAXIL.RMV"), "JOHN DOE:0:0:x\r\n");
  remove_upload_credit(state);
  // The entry was used up although it took nothing off, so it does not come back on the next call.
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.RMV")), "");
  EXPECT_EQ(log(), "");
  EXPECT_FALSE(testing::exists(dir.file("5.BBS")));
}

TEST_F(RemovalFixture, MissingListIsCreatedEmpty) {
  remove_upload_credit(state);
  EXPECT_TRUE(testing::exists(dir.file("VORNAXIL.RMV")));
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.RMV")), "");
  EXPECT_EQ(state.door.line(DoorLine::kFilesUploaded), "7");
}

TEST_F(RemovalFixture, RewriteKeepsPermissionBits) {
  write_bytes(dir.file("VORNAXIL.RMV"), "JOHN DOE:1:1:x\r\nMARY:1:1:x\r\n");
  // With the common umask of 022 a newly made file would get 0644, so 0640 shows whether the old
  // bits were carried over.
  std::filesystem::permissions(dir.file("VORNAXIL.RMV"), std::filesystem::perms(0640));
  remove_upload_credit(state);
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.RMV")), "MARY:1:1:X\r\n");
  EXPECT_EQ(
      std::filesystem::status(dir.file("VORNAXIL.RMV")).permissions() & std::filesystem::perms::all,
      std::filesystem::perms(0640));
}

// Several nodes take their own entries out of one list at the same moment: every entry is
// applied exactly once and no other member's line is lost.
TEST_F(RemovalFixture, ConcurrentNodesEachTakeTheirOwnEntries) {
  constexpr int kNodes = 8;
  std::string list;
  for (int round = 0; round < 3; ++round) {
    // Each node has one entry per round, three in all, spread among the others' entries, so a
    // rewrite based on a stale copy would lose or bring back lines.
    for (int n = 0; n < kNodes; ++n) list += "NODE" + std::to_string(n) + ":1:10:x\r\n";
    list += "KEEP" + std::to_string(round) + ":1:1:x\r\n";
  }
  write_bytes(dir.file("VORNAXIL.RMV"), list);
  std::vector<pid_t> children;
  for (int n = 0; n < kNodes; ++n) {
    // The child works on its own copy of state; only the files are shared between the nodes.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 1;
      try {
        state.door.line(DoorLine::kUserName) = "node" + std::to_string(n);
        state.door.line(DoorLine::kFilesUploaded) = "100";
        // A record number of its own gives each node its own notice file.
        state.record_number = 100 + n;
        remove_upload_credit(state);
        settle_upload_removal(state);  // as the call does once its door file is written
        // Three entries of one file each bring 100 down to 97. Status 2 means a wrong count and 3
        // an exception, so the two can be told apart.
        status = state.door.line(DoorLine::kFilesUploaded) == "97" ? 0 : 2;
      } catch (...) {
        status = 3;
      }
      // _exit() skips destructors and exit handlers, which belong to the parent. A child that
      // returned from here would go on as a second copy of the test run.
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.RMV")), "KEEP0:1:1:X\r\nKEEP1:1:1:X\r\nKEEP2:1:1:X\r\n");
}

}  // namespace
}  // namespace quorvane
