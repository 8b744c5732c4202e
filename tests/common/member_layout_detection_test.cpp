#include "common/member_layout_detection.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace quorvane {
namespace {

TEST(MemberLayoutTest, TwoXIsWholeRecordsOf81AndNotOf82) {
  const struct {
    std::uint64_t length;
    bool is_2x;
  } cases[] = {
      {0, false},            // empty: both, so 3.0
      {81, true},            // one 2.x record
      {82, false},           // one 3.0 record
      {4 * 81, true},        // the 2.x board of the upgrade
      {81 * 82, false},      // a multiple of both is taken as 3.0, as VXLIFT takes it
      {2 * 81 * 82, false},  //
      {81 * 83, true},       //
      {100, false},          // neither: a damaged 3.0 file is not refused as 2.x
  };
  for (const auto& c : cases) EXPECT_EQ(is_2x_member_file_length(c.length), c.is_2x) << c.length;
}

// VXLIFT converts 2.x records followed by a Ctrl-Z end mark, so a call must not take them.
TEST(MemberLayoutTest, TwoXWithAnEndMarkIsStill2x) {
  const struct {
    std::uint64_t length;
    unsigned char last;
    bool is_2x;
  } cases[] = {
      {2 * 81 + 1, 26, true},    // two 2.x records and the mark
      {2 * 81 + 1, 'x', false},  // a damaged file, not a mark
      {1, 26, false},            // the mark alone: no records
      {81 * 82 + 1, 26, false},  // 81 whole 3.0 records and the mark: 3.0
      {3 * 81 + 2, 26, false},   // two bytes of tail
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_2x_member_file_with_end_mark(c.length, c.last), c.is_2x) << c.length;
  }
  testing::ScratchDir dir;
  testing::InDirectory in(dir.path());
  testing::write_bytes(dir.file("VORNAXIL.DAT"), std::string(162, ' ') + '\x1a');
  EXPECT_TRUE(old_member_file_refusal("VORNAXIL.DAT"));
  testing::write_bytes(dir.file("VORNAXIL.DAT"), std::string(162, ' ') + 'x');
  EXPECT_FALSE(old_member_file_refusal("VORNAXIL.DAT"));
}

TEST(MemberLayoutTest, RefusalNamesTheFileAndVxlift) {
  testing::ScratchDir dir;
  testing::InDirectory in(dir.path());
  EXPECT_FALSE(old_member_file_refusal("VORNAXIL.DAT"));  // missing
  testing::write_bytes(dir.file("vornaxil.dat"), std::string(162, ' '));
  const auto refusal = old_member_file_refusal("VORNAXIL.DAT");
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->find("vornaxil.dat is a 2.x member file"), std::string::npos) << *refusal;
  EXPECT_NE(refusal->find("run vxlift first"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
