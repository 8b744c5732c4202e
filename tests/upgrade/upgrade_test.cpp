#include "upgrade/upgrade.h"

#include <gtest/gtest.h>

#include <string>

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
  for (std::size_t i = 0; i < 73; ++i) r[i] = static_cast<char>((seed * 7 + i * 13) & 0xFF);
  r.replace(60, 2, marker);
  r.replace(73, 8, mode);
  return r;
}

const std::string kNoBank("\x00\x00\x00\x00\x00\x00\xF0\xBF", 8);  // -1.0, little-endian

TEST(Upgrade, ConvertsByteForByte) {
  std::string old_file;
  std::string want;
  const char* modes[] = {"N       ", "R       ", "Y       ", "YES     "};
  for (int i = 0; i < 10; ++i) {
    const std::string r = old_record(i, modes[i % 4]);
    old_file += r;
    want += r.substr(0, 73) + r.substr(73, 1) + kNoBank;
  }
  const std::string out = convert_member_file(old_file);
  ASSERT_EQ(out.size(), 820u);
  EXPECT_EQ(out, want);
  const MemberRecord second =
      decode_record(reinterpret_cast<const unsigned char*>(out.data()) + 82);
  EXPECT_EQ(second.account_mode, "R");
  EXPECT_EQ(second.bank_size, -1);

  EXPECT_EQ(convert_member_file(old_file + std::string(80, 'x')), want);  // partial dropped
  EXPECT_EQ(convert_member_file(""), "");
}

TEST(Upgrade, RecognisesAFileAlreadyConverted) {
  std::string old_file;
  for (int i = 0; i < 5; ++i) old_file += old_record(i, "N       ");
  const std::string converted = convert_member_file(old_file);
  EXPECT_FALSE(in_current_layout(old_file));
  EXPECT_TRUE(in_current_layout(converted));
  EXPECT_FALSE(in_current_layout(old_record(1, "N       ")));
  EXPECT_TRUE(in_current_layout(convert_member_file(old_record(1, "N       "))));
  EXPECT_FALSE(in_current_layout(""));
  // Emptied and blank slots among members still show the stride.
  std::string mixed = old_record(1, "N       ") + old_record(2, "N       ", "00") +
                      old_record(3, "N       ", "  ") + old_record(4, "N       ");
  EXPECT_FALSE(in_current_layout(mixed));
  EXPECT_TRUE(in_current_layout(convert_member_file(mixed)));
}

struct RunResult {
  UpgradeOutcome outcome;
  TextScreen screen;
};

RunResult run_in(const ScratchDir& dir, const std::string& own_program) {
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
  EXPECT_FALSE(testing::exists(dir.file("VXLIFT.EXE")));
  EXPECT_FALSE(testing::exists(dir.file("vxlift")));
  EXPECT_EQ(screen_text_lines(r.screen), (std::vector<std::string>{"Operation complete"}));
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
  EXPECT_TRUE(testing::exists(dir.file("VXLIFT.EXE")));
  EXPECT_EQ(screen_text_lines(r.screen),
            (std::vector<std::string>{
                "VORNAXIL.DAT is already in the 3.0 layout; it was left unchanged."}));
}

}  // namespace
}  // namespace quorvane
