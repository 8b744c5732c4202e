// What bracklen writes reaches the next VORNAXIL call: a download bank, an expiry and an
// upload credit removal set by the sysop, each seen by build/bin/vornaxil; and an edit of a
// member in a call, refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/member_record.h"
#include "platform/lock.h"
#include "tests/support/scratch_board.h"

namespace quorvane::e2e {
namespace {

class BracklenThenCall : public ::testing::Test {
 protected:
  void SetUp() override {
    board.write_members({new_member_record("ANN LEE", 20, 3), new_member_record("BOB", 10, 3)});
    board.write_door_file(board.door_lines(0, "ANN LEE"));  // lines 12/29/30: 7, 1500, 3000
  }

  int bracklen(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {std::string(QUORVANE_BIN_DIR) + "/bracklen"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run(board.dir(), argv, testing::faked_clock("2026-12-22 10:00:00"), "", output);
  }
  std::string door_line(int n) const {
    std::string text = board.read("DOOR.SYS");
    std::size_t at = 0;
    for (int i = 1; i < n; ++i) at = text.find("\r\n", at) + 2;
    return text.substr(at, text.find("\r\n", at) - at);
  }

  Board board;
  std::string output;
};

TEST_F(BracklenThenCall, ABankSetWithBracklenShowsAsBytesLeft) {
  ASSERT_EQ(bracklen({"set", "ANN LEE", "bank=5000"}), 0) << output;
  const CallResult call = board.call(CallOptions());
  ASSERT_EQ(call.status, 0) << call.screen;
  EXPECT_NE(call.screen.find("Bytes Used ---=> 0\r\nBytes Left ---=> 5,000,000\r\n"),
            std::string::npos)
      << call.screen;
  EXPECT_EQ(board.member(1).bank_end_mark, 8000);  // 3000 KB downloaded so far + the bank

  ASSERT_EQ(bracklen({"list", "--bank"}), 0);
  EXPECT_NE(output.find("\tto 8000\t"), std::string::npos) << output;
  ASSERT_EQ(bracklen({"set", "ANN LEE", "bank=none"}), 0) << output;
  const CallResult ratio_call = board.call(CallOptions());
  EXPECT_EQ(ratio_call.screen.find("Bytes Left"), std::string::npos) << ratio_call.screen;
  EXPECT_NE(ratio_call.screen.find("Your Ratio ---=> 3 To 1"), std::string::npos)
      << ratio_call.screen;
}

TEST_F(BracklenThenCall, AnExpirySetWithBracklenChangesTheLevelAtTheNextCall) {
  ASSERT_EQ(bracklen({"set", "#1", "expire=2026-12-21", "expire-level=30", "expire-status=1"}), 0)
      << output;
  const CallResult call = board.call(CallOptions());
  ASSERT_EQ(call.status, 0) << call.screen;
  EXPECT_NE(call.screen.find("Expire Date --=> TODAY"), std::string::npos) << call.screen;
  const MemberRecord ann = board.member(1);
  EXPECT_EQ(ann.security_level, 30);
  EXPECT_EQ(ann.verification_status, 1);
  EXPECT_EQ(ann.expire_date, 0);
  EXPECT_EQ(door_line(11), " 30");
}

TEST_F(BracklenThenCall, CreditRemovedWithBracklenLowersTheUploadCounters) {
  ASSERT_EQ(bracklen({"remove-credit", "ann lee", "2", "750", "rejected uploads"}), 0) << output;
  ASSERT_EQ(bracklen({"remove-credit", "BOB", "1", "10"}), 0) << output;
  const CallResult call = board.call(CallOptions());
  ASSERT_EQ(call.status, 0) << call.screen;
  EXPECT_EQ(door_line(12), "5");
  EXPECT_EQ(door_line(29), "750");
  EXPECT_NE(board.read("HOST/CALLERS.TMP")
                .find("Removed Upload Credit of 2 files, totalling 750,000 bytes."),
            std::string::npos);
  EXPECT_EQ(board.read("VORNAXIL.RMV"), "BOB:1:10:\r\n");  // the other member's line waits
}

// A call holds its member's record from the lookup to the write-back (as the test does
// here): an edit of that member waits a few seconds, then is refused with one line naming
// them, and the record is unchanged; another member stays editable at once.
TEST_F(BracklenThenCall, AnEditOfAMemberInACallIsRefusedWithOneLine) {
  const MemberRecord before = board.member(1);
  const auto started = std::chrono::steady_clock::now();
  {
    const RecordLock in_call(board.path("VORNAXIL.DAT"), 1, kMemberRecordLength, 0);
    ASSERT_TRUE(in_call.held());
    EXPECT_EQ(bracklen({"set", "ANN LEE", "level=77"}), 1);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_LT(waited, std::chrono::seconds(15));
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_NE(output.find("\"ANN LEE\" is in a call"), std::string::npos) << output;
    EXPECT_EQ(board.member(1), before);

    const auto other = std::chrono::steady_clock::now();
    ASSERT_EQ(bracklen({"set", "BOB", "level=12"}), 0) << output;
    EXPECT_LT(std::chrono::steady_clock::now() - other, std::chrono::seconds(2));
    EXPECT_EQ(board.member(2).security_level, 12);
  }
  ASSERT_EQ(bracklen({"set", "ANN LEE", "level=77"}), 0) << output;
  EXPECT_EQ(board.member(1).security_level, 77);
}

TEST_F(BracklenThenCall, EntriesForANameLongerThanTheFieldReachTheCall) {
  const std::string long_name = "MAXIMILIAN ALEXANDER VON WESTPHALEN";  // 35 characters
  board.write_members({new_member_record(long_name, 20, 3)});
  board.write_door_file(board.door_lines(0, long_name));  // the host's full name on line 2
  board.write("NEWS.ZIP", "zip");
  // A call matches the lists on the whole name: the sysop types it (the record keeps 30).
  ASSERT_EQ(bracklen({"remove-credit", long_name, "2", "750"}), 0) << output;
  ASSERT_EQ(
      bracklen({"queue", "maximilian alexander von westphalen", "NEWS.ZIP", "This week's news"}), 0)
      << output;
  const CallResult call = board.call(CallOptions().keyboard("Q"));
  EXPECT_EQ(door_line(12), "5") << call.screen;  // the credit was removed
  EXPECT_EQ(board.read("VORNAXIL.RMV"), "");
  EXPECT_NE(call.screen.find("THIS WEEK'S NEWS"), std::string::npos) << call.screen;
}

}  // namespace
}  // namespace quorvane::e2e
