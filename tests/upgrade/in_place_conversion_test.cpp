// The conversion made in the file's own buffer gives the plan the copying one gives, for
// files of every shape: tails, end marks, a single record, files of the current layout and
// of neither, and buffers with and without room for the conversion.
#include <gtest/gtest.h>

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

TEST(InPlaceConversion, GivesThePlanOfTheCopyingConversion) {
  const std::string files[] = {
      "",
      records(1),
      records(1) + "\x1A",
      records(2) + "x",
      records(5) + std::string(80, 'y'),
      records(81) + std::string(80, 'z'),  // the tail as long as the records' growth
      records(500),
      convert_member_file(records(4)),
      std::string(820, 'x'),
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file.size());
    const UpgradePlan copied = plan_upgrade(std::string_view(file));
    for (bool room : {false, true}) {
      std::string buffer = file;
      if (room) buffer.reserve(file.size() / kOldMemberRecordLength * kMemberRecordLength);
      const UpgradePlan in_place = plan_upgrade(std::move(buffer));
      EXPECT_EQ(in_place.layout, copied.layout);
      EXPECT_EQ(in_place.records, copied.records);
      EXPECT_EQ(in_place.tail_bytes, copied.tail_bytes);
      EXPECT_EQ(in_place.tail_is_end_mark, copied.tail_is_end_mark);
      EXPECT_EQ(in_place.converted, copied.converted);
    }
  }
}

}  // namespace
}  // namespace quorvane
