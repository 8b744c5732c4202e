#include <gtest/gtest.h>

#include "common/member_record.h"

namespace quorvane {
namespace {

TEST(MemberName, NamesMatchOnTheThirtyBytesTheRecordKeeps) {
  const std::string full = "MAXIMILIAN ALEXANDER VON WESTPHALEN";  // 35 bytes
  EXPECT_EQ(stored_member_name(full), "MAXIMILIAN ALEXANDER VON WESTP");
  EXPECT_EQ(stored_member_name("  ANN   "), "ANN");
  EXPECT_TRUE(names_match(full, stored_member_name(full)));
  EXPECT_TRUE(names_match(full, full + " AND MORE"));
  // Cut on a blank: the record keeps the name without it.
  EXPECT_TRUE(names_match("ABCDEFGHIJKLMNOPQRSTUVWXYZABC DEF", "ABCDEFGHIJKLMNOPQRSTUVWXYZABC"));
  EXPECT_FALSE(names_match("ANN", "ANNE"));
  EXPECT_FALSE(names_match("ANN", "ann"));             // no case rule of its own
  EXPECT_FALSE(names_match("JOHN DOE ", "JOHN DOE"));  // nor trimming of short names
}

}  // namespace
}  // namespace quorvane
