#include "upgrade/upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/member_layout_detection.h"
#include "common/member_record.h"
#include "screen/renderer.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::InDirectory;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// A 2.x record whose bytes 0..72 all differ, with the given 8-character account field.
std::string old_record(int seed, const std::string& mode, const std::string& marker = "99") {
  std::string r(kOldMemberRecordLength, ' ');
  // Since 13 is odd, i * 13 does not repeat modulo 256 within 73 steps, so a byte that is moved or
  // lost shows up. The seed shifts the pattern by 7 from record to record.
  for (std::size_t i = 0; i < 73; ++i) r[i] = static_cast<char>((seed * 7 + i * 13) & 0xFF);
  // The marker goes in after the pattern, because the layout check counts "99" or "00" at this
  // place.
  r.replace(60, 2, marker);
  // The mode must be exactly 8 characters; any other length would change the record length and
  // shift every record after it.
  r.replace(73, 8, mode);
  return r;
}

// The explicit length is needed: the text starts with zero bytes, and without it the string would
// end at the first one.
const std::string kNoBank("\x00\x00\x00\x00\x00\x00\xF0\xBF", 8);  // -1.0, little-endian

TEST(Upgrade, ConvertsByteForByte) {
  std::string old_file;
  std::string want;
  const char* modes[] = {"N       ", "R       ", "Y       ", "YES     "};
  for (int i = 0; i < 10; ++i) {
    const std::string r = old_record(i, modes[i % 4]);
    old_file += r;
    // One new record is 73 shared bytes, the first mode character and 8 bytes of bank size, 82 in
    // all; "YES     " keeps only its "Y".
    want += r.substr(0, 73) + r.substr(73, 1) + kNoBank;
  }
  const std::string out = convert_member_file(old_file);
  // Ten records of 82 bytes.
  ASSERT_EQ(out.size(), 820u);
  EXPECT_EQ(out, want);
  // Offset 82 is the second record, made with i = 1 and so with the mode "R       ".
  const MemberRecord second =
      decode_record(reinterpret_cast<const unsigned char*>(out.data()) + 82);
  EXPECT_EQ(second.account_mode, "R");
  EXPECT_EQ(second.bank_size, -1);

  // 810 + 80 = 890 bytes still hold only ten whole records of 81.
  EXPECT_EQ(convert_member_file(old_file + std::string(80, 'x')), want);  // partial dropped
  EXPECT_EQ(convert_member_file(""), "");
}

TEST(Upgrade, RecognisesAFileAlreadyConverted) {
  std::string old_file;
  for (int i = 0; i < 5; ++i) old_file += old_record(i, "N       ");
  const std::string converted = convert_member_file(old_file);
  EXPECT_FALSE(in_current_layout(old_file));
  EXPECT_TRUE(in_current_layout(converted));
  // A lone record has its marker at the same offset in both layouts, so the marker alone cannot
  // decide. At stride 81 it is also whole and its field fits, scoring 2; at stride 82 it is one
  // byte short and scores 1.
  EXPECT_FALSE(in_current_layout(old_record(1, "N       ")));
  EXPECT_TRUE(in_current_layout(convert_member_file(old_record(1, "N       "))));
  EXPECT_FALSE(in_current_layout(""));
  // Emptied and blank slots among members still show the stride.
  std::string mixed = old_record(1, "N       ") + old_record(2, "N       ", "00") +
                      old_record(3, "N       ", "  ") + old_record(4, "N       ");
  // The blank marker is not counted, but the other three count once as markers and once as fitting
  // records: 6 at stride 81 against 1 at stride 82.
  EXPECT_FALSE(in_current_layout(mixed));
  EXPECT_TRUE(in_current_layout(convert_member_file(mixed)));
}

struct RunResult {
  UpgradeOutcome outcome;
  TextScreen screen;
};

RunResult run_in(const ScratchDir& dir, const std::string& own_program) {
  // The upgrade finds its files in the current directory. This scope ends on return, before the
  // caller's scratch directory is removed.
  InDirectory in(dir.path());
  RunResult r{UpgradeOutcome::kConverted, {}};
  WindowKit kit(r.screen);
  r.outcome = run_upgrade(kit, nullptr, own_program);
  return r;
}

TEST(Upgrade, RunConvertsInPlaceAndDeletesTheProgramFileHere) {
  ScratchDir dir;
  std::string old_file;
  for (int i = 0; i < 3; ++i) old_file += old_record(i, "N       ");
  write_bytes(dir.file("VORNAXIL.DAT"), old_file);
  write_bytes(dir.file("VXLIFT.EXE"), "MZ");
  write_bytes(dir.file("vxlift"), "own program");
  const RunResult r = run_in(dir, dir.file("vxlift"));
  EXPECT_EQ(r.outcome, UpgradeOutcome::kConverted);
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), convert_member_file(old_file));
  // Both the DOS program file and the running program's own file lie in the directory, and both
  // must go.
  EXPECT_FALSE(testing::exists(dir.file("VXLIFT.EXE")));
  EXPECT_FALSE(testing::exists(dir.file("vxlift")));
  EXPECT_EQ(screen_text_lines(r.screen), (std::vector<std::string>{"Operation complete"}));
  // The text lines carry no leading blanks, so the position is checked separately.
  EXPECT_EQ(r.screen.at(10, 31).character, 'O');
}

TEST(Upgrade, ProgramElsewhereIsLeftAndSaidSo) {
  ScratchDir dir;
  ScratchDir elsewhere;
  write_bytes(elsewhere.file("vxlift"), "installed program");
  const RunResult r = run_in(dir, elsewhere.file("vxlift"));
  EXPECT_EQ(r.outcome, UpgradeOutcome::kConverted);
  EXPECT_TRUE(testing::exists(elsewhere.file("vxlift")));
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), "");  // a missing file becomes an empty one
  // read_bytes gives "" for a missing file too, so only this check proves that the file was
  // created.
  EXPECT_TRUE(testing::exists(dir.file("VORNAXIL.DAT")));
  EXPECT_EQ(screen_text_lines(r.screen),
            (std::vector<std::string>{
                "Operation complete",
                "VXLIFT.EXE is not in this directory; no program file was deleted."}));
}

TEST(Upgrade, FileAlreadyConvertedIsRefusedAndLeftAlone) {
  ScratchDir dir;
  std::string old_file;
  for (int i = 0; i < 4; ++i) old_file += old_record(i, "Y       ");
  const std::string converted = convert_member_file(old_file);
  write_bytes(dir.file("VORNAXIL.DAT"), converted);
  write_bytes(dir.file("VXLIFT.EXE"), "MZ");
  const RunResult r = run_in(dir, "");
  EXPECT_EQ(r.outcome, UpgradeOutcome::kAlreadyConverted);
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), converted);
  // A refused run must leave the program file as well as the data.
  EXPECT_TRUE(testing::exists(dir.file("VXLIFT.EXE")));
  EXPECT_EQ(screen_text_lines(r.screen),
            (std::vector<std::string>{
                "VORNAXIL.DAT is already in the 3.0 layout; it was left unchanged."}));
}

// Whole 2.x records followed by a partial one (a Ctrl-Z end mark of a DOS copy, or any bytes)
// are converted, the tail left out; bytes that are neither layout are refused.
TEST(Upgrade, PlanOfTailsAndLayouts) {
  auto records = [](int n) {
    std::string f;
    for (int i = 0; i < n; ++i) f += old_record(i, "N       ");
    return f;
  };
  struct Case {
    std::string file;
    MemberFileLayout layout;
    std::size_t records, tail;
    bool end_mark;
  };
  const Case cases[] = {
      {"", MemberFileLayout::kOld, 0, 0, false},
      {records(1) + "\x1A", MemberFileLayout::kOld, 1, 1, true},
      {records(83) + "\x1A", MemberFileLayout::kOld, 83, 1, true},  // 82 x 82 bytes
      {records(1) + "x", MemberFileLayout::kOld, 1, 1, false},
      {records(4) + "partial", MemberFileLayout::kOld, 4, 7, false},
      {convert_member_file(records(4)), MemberFileLayout::kCurrent, 0, 0, false},
      {convert_member_file(records(1)), MemberFileLayout::kCurrent, 0, 0, false},
      {std::string(820, 'x'), MemberFileLayout::kNeither, 0, 0, false},
      // Never-written slots show no marker, but the length says 2.x, as a call finds it.
      {std::string(810, '\0'), MemberFileLayout::kOld, 10, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.size());
    const UpgradePlan plan = plan_upgrade(c.file);
    EXPECT_EQ(plan.layout, c.layout);
    EXPECT_EQ(plan.records, c.records);
    EXPECT_EQ(plan.tail_bytes, c.tail);
    EXPECT_EQ(plan.tail_is_end_mark, c.end_mark);
    if (c.layout == MemberFileLayout::kOld) {
      EXPECT_EQ(plan.converted, convert_member_file(c.file));
    }
  }
}

TEST(Upgrade, RunConvertsAFileEndingInAnEndMarkAndReportsOtherTails) {
  struct Case {
    std::string tail;
    std::string error_line;
  };
  const Case cases[] = {
      {"\x1A", ""},
      {"xyz", "VORNAXIL.DAT ended in a partial 2.x record of 3 bytes; it was not converted.\r\n"},
      {"x", "VORNAXIL.DAT ended in a partial 2.x record of 1 byte; it was not converted.\r\n"},
  };
  // Each case gets its own directory, so an error line or a deleted program file cannot carry over
  // to the next.
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string old_file = old_record(5, "R       ");
    write_bytes(dir.file("VORNAXIL.DAT"), old_file + c.tail);
    write_bytes(dir.file("VXLIFT.EXE"), "MZ");
    const RunResult r = run_in(dir, "");
    EXPECT_EQ(r.outcome, UpgradeOutcome::kConverted);
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), convert_member_file(old_file));
    // For the end mark the expected text is "", which an absent error file satisfies as well as an
    // empty one.
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.ERR")), c.error_line);
    EXPECT_FALSE(testing::exists(dir.file("VXLIFT.EXE")));
  }
}

// Every file a call and REBUILD refuse as 2.x is one VXLIFT converts, slot markers or none, so
// no board is left with a member file that nothing will take; what they take as 3.0 VXLIFT does
// not convert unless its slot markers stand at 81-byte strides.
TEST(Upgrade, EveryFileACallRefusesAs2xIsConverted) {
  const std::string member = old_record(1, "N       ");
  struct Case {
    std::string file;
    bool refused;  // by the call and REBUILD
    MemberFileLayout plan;
  };
  const Case cases[] = {
      {std::string(405, '\0'), true, MemberFileLayout::kOld},  // five never-written slots
      {std::string(405, ' '), true, MemberFileLayout::kOld},
      {std::string(405, '\0') + "\x1A", true, MemberFileLayout::kOld},
      {member + std::string(81 * 4, '\0'), true, MemberFileLayout::kOld},
      {convert_member_file(member + member), false, MemberFileLayout::kCurrent},
      {std::string(410, '\0'), false, MemberFileLayout::kNeither},
      {std::string(81 * 82, '\0'), false, MemberFileLayout::kNeither},  // both lengths
      {member + "partial", false, MemberFileLayout::kOld},              // markers at 81
      {"", false, MemberFileLayout::kOld},                              // nothing to convert
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.size());
    ScratchDir dir;
    InDirectory in(dir.path());
    write_bytes("VORNAXIL.DAT", c.file);
    EXPECT_EQ(old_member_file_refusal("VORNAXIL.DAT").has_value(), c.refused);
    EXPECT_EQ(plan_upgrade(c.file).layout, c.plan);
  }
}

// Five never-written 2.x slots become five 3.0 slots, each with its bank size -1.
TEST(Upgrade, RunConvertsAFileOfNeverWrittenSlots) {
  ScratchDir dir;
  write_bytes(dir.file("VORNAXIL.DAT"), std::string(405, '\0'));
  write_bytes(dir.file("VXLIFT.EXE"), "MZ");
  const RunResult r = run_in(dir, "");
  EXPECT_EQ(r.outcome, UpgradeOutcome::kConverted);
  const std::string after = read_bytes(dir.file("VORNAXIL.DAT"));
  ASSERT_EQ(after.size(), 410u);
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string_view rec(after.data() + i * kMemberRecordLength, kMemberRecordLength);
    EXPECT_EQ(rec.substr(0, 74), std::string(74, '\0')) << i;
    EXPECT_EQ(rec.substr(74, 8), kNoBank) << i;
  }
}

TEST(Upgrade, FileOfNeitherLayoutIsRefusedAndLeftAlone) {
  ScratchDir dir;
  // 900 letters hold no slot marker at either stride, which is what makes the file neither layout.
  const std::string text(900, 'x');
  write_bytes(dir.file("VORNAXIL.DAT"), text);
  write_bytes(dir.file("VXLIFT.EXE"), "MZ");
  const RunResult r = run_in(dir, "");
  EXPECT_EQ(r.outcome, UpgradeOutcome::kNeitherLayout);
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), text);
  EXPECT_TRUE(testing::exists(dir.file("VXLIFT.EXE")));
  EXPECT_EQ(screen_text_lines(r.screen),
            (std::vector<std::string>{
                "VORNAXIL.DAT is neither a 2.x nor a 3.0 member file; it was left unchanged."}));
}

// The conversion is written while the file is read; a file that proves not to be 2.x
// leaves nothing of it in the directory.
TEST(Upgrade, RefusedFilesLeaveNoTemporaryBehind) {
  std::string old_file;
  for (int i = 0; i < 2000; ++i) old_file += old_record(i, "Y       ");  // past one block
  for (const std::string& file : {convert_member_file(old_file), std::string(200000, 'x')}) {
    ScratchDir dir;
    write_bytes(dir.file("VORNAXIL.DAT"), file);
    const RunResult r = run_in(dir, "");
    EXPECT_NE(r.outcome, UpgradeOutcome::kConverted);
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), file);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"VORNAXIL.DAT", "VORNAXIL.DAT.LCK"}));
  }
}

}  // namespace
}  // namespace quorvane
