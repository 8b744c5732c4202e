// The conversion read in blocks, in one pass, gives the plan and the member file that the
// conversion of the file held whole gives, for files of every shape: tails, end marks, one record,
// files larger than a block at either stride, files of the current layout and of neither.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "upgrade/conversion.h"

namespace quorvane {
namespace {

// `n` 2.x records whose bytes all differ, each with a slot marker and an account field.
std::string records(int n) {
  std::string file;
  for (int k = 0; k < n; ++k) {
    std::string r(kOldMemberRecordLength, ' ');
    for (std::size_t i = 0; i < 73; ++i) r[i] = static_cast<char>((k * 7 + i * 13) & 0xFF);
    r.replace(60, 2, k % 3 ? "99" : "00");
    r.replace(73, 8, "N       ");
    file += r;
  }
  return file;
}

TEST(BlockConversion, GivesThePlanAndFileOfTheWholeFile) {
  const std::string files[] = {
      "",
      records(1),
      records(1) + "\x1A",
      records(2) + "x",
      records(5) + std::string(80, 'y'),
      records(1640) + "\x1A",                 // past one block of each stride
      records(5000) + "tail",                 // several blocks and parts
      convert_member_file(records(2000)),     // the current layout, over several blocks
      std::string(200000, 'x'),               // neither
      records(3) + std::string(200000, 'x'),  // markers only at the start
      // Records only after a first block without any: every block must start on a record
      // of both layouts.
      std::string(kOldMemberRecordLength * kMemberRecordLength * 20, 'x') +
          convert_member_file(records(3000)),
      std::string(kOldMemberRecordLength * kMemberRecordLength * 20, 'x') + records(3000),
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file.size());
    const UpgradePlan whole = plan_upgrade(std::string_view(file));
    const BlockReader read = [&](std::uint64_t offset, std::size_t n, char* out) {
      ASSERT_LE(offset + n, file.size());
      std::memcpy(out, file.data() + offset, n);
    };
    std::string converted;
    const UpgradePlan blocks = plan_upgrade_in_blocks(
        file.size(), read, [&](std::string_view part) { converted.append(part); });
    EXPECT_EQ(plan_upgrade_in_blocks(file.size(), read).layout, whole.layout);
    EXPECT_EQ(blocks.layout, whole.layout);
    EXPECT_EQ(blocks.records, whole.records);
    EXPECT_EQ(blocks.tail_bytes, whole.tail_bytes);
    EXPECT_EQ(blocks.tail_is_end_mark, whole.tail_is_end_mark);
    if (whole.layout != MemberFileLayout::kOld) continue;
    EXPECT_EQ(converted, whole.converted);
  }
}

}  // namespace
}  // namespace quorvane
