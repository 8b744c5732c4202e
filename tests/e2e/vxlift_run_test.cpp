// VXLIFT run as the sysop runs it, in a scratch data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/terminal_run.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {
namespace {

using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

const std::string kVxlift = std::string(QUORVANE_BIN_DIR) + "/vxlift";
// The length 8 is given because the text starts with zero bytes; without it the string would end
// at the first one and be empty.
const std::string kNoBank("\x00\x00\x00\x00\x00\x00\xF0\xBF", 8);

// Ten 2.x records with distinct bytes, and the member file they become.
struct OldBoard {
  // Declared first, so the directory exists before the constructor body writes into it.
  ScratchDir dir;
  std::string old_file, converted;
  OldBoard() {
    // Each old record is 81 bytes. Bytes 0 to 73 carry over, the last being the R or N, and the
    // seven blanks after it give way to the eight bytes of kNoBank, which makes 82. Ten records
    // thus grow from 810 bytes to 820.
    for (int i = 0; i < 10; ++i) {
      std::string r(81, ' ');
      for (std::size_t b = 0; b < 60; ++b) r[b] = static_cast<char>((i * 31 + b * 7) & 0xFF);
      r.replace(60, 2, i % 3 ? "99" : "00");
      r.replace(73, 8, i % 2 ? "R       " : "N       ");
      old_file += r;
      converted += r.substr(0, 74) + kNoBank;
    }
    // The seven bytes past the tenth record are not in converted, so a conversion that kept them
    // would fail the comparisons.
    write_bytes(dir.file("VORNAXIL.DAT"), old_file + "partial");
  }
};

TEST(VxliftRun, ConvertsAndDeletesVxliftExeHere) {
  OldBoard board;
  write_bytes(board.dir.file("VXLIFT.EXE"), "MZ");
  std::string output;
  EXPECT_EQ(testing::run(board.dir.path(), {kVxlift}, {}, "", output), 0);
  EXPECT_EQ(output, "Operation complete\r\n");
  EXPECT_EQ(read_bytes(board.dir.file("VORNAXIL.DAT")), board.converted);
  EXPECT_FALSE(testing::exists(board.dir.file("VXLIFT.EXE")));
  // The program was started from its own directory, and the later tests start it from there again.
  EXPECT_TRUE(testing::exists(kVxlift));
}

TEST(VxliftRun, InstalledProgramIsNeverDeleted) {
  OldBoard board;
  std::string output;
  EXPECT_EQ(testing::run(board.dir.path(), {kVxlift}, {}, "", output), 0);
  EXPECT_EQ(output,
            "Operation complete\r\n"
            "VXLIFT.EXE is not in this directory; no program file was deleted.\r\n");
  EXPECT_TRUE(testing::exists(kVxlift));
  EXPECT_EQ(read_bytes(board.dir.file("VORNAXIL.DAT")), board.converted);
}

TEST(VxliftRun, ProgramCopiedIntoTheDataDirectoryDeletesItself) {
  OldBoard board;
  std::filesystem::copy_file(kVxlift, board.dir.file("vxlift"));
  // The copy must be executable to be started as ./vxlift.
  std::filesystem::permissions(board.dir.file("vxlift"), std::filesystem::perms::owner_all);
  std::string output;
  EXPECT_EQ(testing::run(board.dir.path(), {"./vxlift"}, {}, "", output), 0);
  EXPECT_EQ(output, "Operation complete\r\n");
  EXPECT_FALSE(testing::exists(board.dir.file("vxlift")));
  EXPECT_EQ(read_bytes(board.dir.file("VORNAXIL.DAT")), board.converted);
}

// A second run has nothing to do: one line, exit 0, nothing changed.
TEST(VxliftRun, SecondRunChangesNothingAndSucceeds) {
  OldBoard board;
  std::string output;
  ASSERT_EQ(testing::run(board.dir.path(), {kVxlift}, {}, "", output), 0);
  write_bytes(board.dir.file("VXLIFT.EXE"), "MZ");
  EXPECT_EQ(testing::run(board.dir.path(), {kVxlift}, {}, "", output), 0);
  EXPECT_EQ(output, "VORNAXIL.DAT is already in the 3.0 layout; it was left unchanged.\r\n");
  EXPECT_EQ(read_bytes(board.dir.file("VORNAXIL.DAT")), board.converted);
  EXPECT_TRUE(testing::exists(board.dir.file("VXLIFT.EXE")));

  // A file of neither layout is still refused.
  write_bytes(board.dir.file("VORNAXIL.DAT"), std::string(900, 'x'));
  EXPECT_EQ(testing::run(board.dir.path(), {kVxlift}, {}, "", output), 1);
  EXPECT_NE(output.find("neither a 2.x nor a 3.0 member file"), std::string::npos) << output;
}

TEST(VxliftRun, ClosingScreenOnATerminal) {
  OldBoard board;
  write_bytes(board.dir.file("VXLIFT.EXE"), "MZ");
  const TerminalRun run = run_on_terminal(board.dir.path(), {kVxlift}, {});
  ASSERT_EQ(run.status, 0) << run.bytes;
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(run.rows[static_cast<std::size_t>(r - 1)],
              r == 10 ? std::string(30, ' ') + "Operation complete" : "")
        << "row " << r;
  }
  // The title is sought in the raw bytes because the final screen, checked row by row above, no
  // longer shows it.
  EXPECT_NE(run.bytes.find("Quorvane Upgrade Utility"), std::string::npos);
  EXPECT_EQ(read_bytes(board.dir.file("VORNAXIL.DAT")), board.converted);
}

}  // namespace
}  // namespace quorvane::e2e
