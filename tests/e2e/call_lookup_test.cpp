// Whole local calls that find, create, move, archive and restore the caller's member record:
// the 82-byte records and the old-member list's lines byte for byte afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/member_record.h"
#include "common/old_member_list.h"
#include "tests/support/scratch_board.h"

namespace quorvane::e2e {
namespace {

// A verified member with a ratio, so no later step of the call changes the record.
MemberRecord member(const std::string& name, std::int16_t level, const char* marker = "99") {
  MemberRecord r = new_member_record(name, level, 2);
  r.verification_status = 1;
  r.slot_marker = marker;
  r.reserved = "R01";
  return r;
}

class CallLookupTest : public ::testing::Test {
 protected:
  Board board;
  void SetUp() override {
    board.write("VORNAXIL.CFG", "RATIO=3\r\nVERIFIED=100\r\n");
    board.write("VORNAXIL.DFT", "30,6\r\n");
  }
  // A local call of `name`, user number `user`, host level `level`; a key at the prompt.
  void call(long long user, const std::string& name, const std::string& level = "20") {
    board.write_door_file(board.door_lines(user, name, level));
    const CallResult result = board.call(CallOptions().keyboard("\r"));
    ASSERT_EQ(result.status, 0) << result.screen;
  }
  std::string records(const std::vector<MemberRecord>& rs) {
    std::string bytes;
    for (const MemberRecord& r : rs) bytes += record_bytes(r);
    return bytes;
  }
};

TEST_F(CallLookupTest, NewCallerGetsANewRecordInTheSlotOfTheUserNumber) {
  board.write_members({member("BOB RAY", 10)});
  call(2, "  CAT  ", "30");  // the name is trimmed; level 30 takes ratio 6 from the table
  EXPECT_EQ(board.read("VORNAXIL.DAT"),
            records({member("BOB RAY", 10), empty_slot_record(), new_member_record("CAT", 30, 6)}));
  EXPECT_EQ(board.read("VORNAXIL.OLD"), "");
}

TEST_F(CallLookupTest, CallerInTheSlotTakesTheHostLevel) {
  board.write_members({member("ANN LEE", 10), member("BOB RAY", 10)});
  call(0, "ANN LEE", "25");
  EXPECT_EQ(board.read("VORNAXIL.DAT"), records({member("ANN LEE", 25), member("BOB RAY", 10)}));
}

TEST_F(CallLookupTest, RecordInTheLastSlotIsMovedAndItsSlotEmptied) {
  std::vector<MemberRecord> rs;
  for (int i = 0; i < 300; ++i) rs.push_back(member("USER " + std::to_string(i), 10, "00"));
  rs[1] = member("BOB RAY", 10, "  ");  // the caller's slot holds no member
  rs.push_back(member("ANN LEE", 15));
  board.write_members(rs);
  call(1, "ANN LEE", "20");
  std::vector<MemberRecord> after = rs;
  after[1] = member("ANN LEE", 15);  // keeps its stored level until the next call
  after.back() = emptied_record();
  EXPECT_EQ(board.read("VORNAXIL.DAT"), records(after));
  EXPECT_EQ(board.read("VORNAXIL.OLD"), "");  // a slot without "99" is not kept
}

TEST_F(CallLookupTest, DisplacedMemberIsArchivedAndRestoredAtTheirNextCall) {
  MemberRecord bob = member("BOB RAY", 30);
  bob.expire_date = 20270301;
  bob.expiry_level = kExpiryOffset + 10;
  bob.expiry_status = kExpiryOffset + 1;
  bob.account_mode = "N";
  board.write_members({bob});
  board.write("VORNAXIL.OLD", "  OTHER ONE                     , 5\r\n");

  call(0, "ANN LEE");
  const std::string bob_line = old_member_line(bob);
  EXPECT_EQ(board.read("VORNAXIL.OLD"),
            "OTHER ONE                     , 5\r\n" + bob_line + "\r\n");
  EXPECT_EQ(bob_line,
            "BOB RAY                       , 30, 1, 2, 20270301, 10, 90000001,99,R01,"
            " 0,N,-1");
  EXPECT_EQ(board.read("VORNAXIL.DAT"), records({new_member_record("ANN LEE", 20, 3)}));

  call(4, "BOB RAY", "30");
  EXPECT_EQ(board.read("VORNAXIL.OLD"), "OTHER ONE                     , 5\r\n");
  EXPECT_EQ(board.member(5), bob);
  EXPECT_EQ(board.member_count(), 5u);
}

TEST_F(CallLookupTest, RestoreTakesTheLastOfTheCallersLinesAndNoLongerName) {
  MemberRecord old_ann = member("ANN", 12), new_ann = member("ANN", 14), anne = member("ANNE", 40);
  board.write("VORNAXIL.OLD", old_member_line(old_ann) + "\r\n   " + old_member_line(anne) +
                                  "\r\n" + old_member_line(new_ann) + "\r\n");
  call(0, "ANN", "20");
  EXPECT_EQ(board.read("VORNAXIL.DAT"), record_bytes(new_ann));
  EXPECT_EQ(board.read("VORNAXIL.OLD"), old_member_line(anne) + "\r\n");
}

}  // namespace
}  // namespace quorvane::e2e
