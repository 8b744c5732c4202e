#include "common/member_layout.h"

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
