#include "door/member_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/member_file.h"
#include "common/old_member_list.h"
#include "door/call_state.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::InDirectory;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

MemberRecord member(const std::string& name, std::int16_t level, const char* marker = "99") {
  MemberRecord r = new_member_record(name, level, 3);
  r.slot_marker = marker;
  r.verification_status = 1;
  r.expire_date = 20270101;
  r.expiry_level = kExpiryOffset + 5;
  r.expiry_status = kExpiryOffset + 2;
  r.reserved = "XYZ";
  return r;
}

class MemberLookupTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  InDirectory in{dir.path()};
  CallState state;

  // A caller with user number `user` (record user + 1) at host level `level`.
  void caller(const std::string& name, long long user, const std::string& level = "20") {
    state.door.line(DoorLine::kUserNumber) = std::to_string(user);
    state.door.line(DoorLine::kUserName) = name;
    state.door.line(DoorLine::kSecurityLevel) = level;
    state.record_number = user + 1;
    state.config.ratio = 4;
  }
  void put_members(const std::vector<MemberRecord>& records) {
    MemberFile file("VORNAXIL.DAT");
    for (std::size_t i = 0; i < records.size(); ++i) file.write(i + 1, records[i]);
  }
  MemberRecord slot(std::uint64_t n) { return MemberFile("VORNAXIL.DAT").read(n); }
  std::string old_list() { return read_bytes(dir.file("VORNAXIL.OLD")); }
};

TEST_F(MemberLookupTest, CallerInTheSlotOnlyGetsTheHostLevelAndNothingIsWritten) {
  put_members({member("ANN LEE", 10), member("BOB RAY", 30)});
  const std::string before = read_bytes(dir.file("VORNAXIL.DAT"));
  caller("  ANN LEE ", 0, "25");
  EXPECT_EQ(member_lookup(state), LookupOutcome::kInSlot);
  EXPECT_TRUE(state.member_found);
  MemberRecord expected = member("ANN LEE", 25);
  EXPECT_EQ(state.member, expected);
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), before);
  EXPECT_EQ(old_list(), "");

  member_write_back(state);
  EXPECT_EQ(slot(1), expected);
  EXPECT_EQ(slot(2), member("BOB RAY", 30));
}

TEST_F(MemberLookupTest, NameLongerThanTheFieldFindsItsOwnCutRecord) {
  // Stored as its first 30 characters; matched the same way in the slot, elsewhere in the
  // file and in the old-member list, so the member keeps their record call after call.
  const std::string long_name = "ALEXANDRA KATHERINE MONTGOMERY-SMYTHE";
  const MemberRecord stored = member(long_name, 10);
  ASSERT_EQ(stored.name, long_name.substr(0, 30));
  put_members({stored, member("BOB RAY", 30)});
  caller(long_name, 0, "10");
  EXPECT_EQ(member_lookup(state), LookupOutcome::kInSlot);
  EXPECT_EQ(old_list(), "");

  caller(long_name, 2, "10");
  EXPECT_EQ(member_lookup(state), LookupOutcome::kMoved);
  EXPECT_EQ(state.member, stored);

  std::remove("VORNAXIL.DAT");
  write_bytes(dir.file("VORNAXIL.OLD"), old_member_line(stored) + "\r\n");
  caller(long_name, 7, "10");
  EXPECT_EQ(member_lookup(state), LookupOutcome::kRestored);
  EXPECT_EQ(state.member, stored);
}

TEST_F(MemberLookupTest, NewRecordTakesTheDefaultRatioTableAndTheRoundedHostLevel) {
  write_bytes(dir.file("VORNAXIL.DFT"), "10,7\r\n20,9\r\n20,11\r\nno comma\r\n");
  caller("ANN LEE", 2, "19.5");
  EXPECT_EQ(member_lookup(state), LookupOutcome::kCreated);
  EXPECT_FALSE(state.member_found);
  const MemberRecord expected = new_member_record("ANN LEE", 20, 11);
  EXPECT_EQ(state.member, expected);
  // Beyond the end of an empty file: the file grows to R records, the gap reads empty.
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")).size(), 3 * kMemberRecordLength);
  EXPECT_EQ(slot(3), expected);
  EXPECT_FALSE(slot(1).holds_member());
}

TEST_F(MemberLookupTest, SlotOfAnotherMemberIsArchivedAndThatMemberLaterRestored) {
  const MemberRecord bob = member("BOB RAY", 30);
  put_members({bob});
  caller("ANN LEE", 0);
  EXPECT_EQ(member_lookup(state), LookupOutcome::kCreated);
  EXPECT_EQ(old_list(), old_member_line(bob) + "\r\n");
  EXPECT_EQ(slot(1), new_member_record("ANN LEE", 20, 4));

  // Bob calls again with user number 5: his line comes back and leaves the list.
  CallState bobs_call;
  std::swap(state, bobs_call);
  caller("BOB RAY", 5, "30");
  EXPECT_EQ(member_lookup(state), LookupOutcome::kRestored);
  EXPECT_TRUE(state.member_found);
  EXPECT_EQ(state.member, bob);
  EXPECT_EQ(slot(6), bob);  // in the slot before the list lost the line
  EXPECT_EQ(old_list(), "");
}

// A member moved out to a list that ends in a DOS end mark or an unended line is still found
// when they call again: the archive line starts a line of its own, never after the mark.
TEST_F(MemberLookupTest, MemberArchivedAndRestoredThroughEveryTailOfTheList) {
  const MemberRecord bob = member("BOB RAY", 30);
  const std::string cal = old_member_line(member("CAL", 10));
  // A last line without its end that is not a whole line is what a torn append left: it is
  // cut off, said once in VORNAXIL.ERR; a whole one keeps its place.
  const struct {
    const char* name;
    std::string list;
    bool torn = false;
  } tails[] = {
      {"empty", ""},
      {"CR LF", cal + "\r\n"},
      {"LF", cal + "\n"},
      {"unended line", cal},
      {"Ctrl-Z", cal + "\r\n\x1a"},
      {"unended line and Ctrl-Z", cal + "\x1a"},
      {"CR LF Ctrl-Z CR LF", cal + "\r\n\x1a\r\n"},
      {"torn append", cal + "\r\nOTHER PERSON   ", true},
      {"torn append inside its fields", cal + "\r\n" + cal.substr(0, 50), true},
      {"torn append and Ctrl-Z", cal + "\r\nOTHER PER\x1a", true},
  };
  for (const auto& tail : tails) {
    SCOPED_TRACE(tail.name);
    std::filesystem::remove(dir.file("VORNAXIL.ERR"));
    write_bytes("VORNAXIL.OLD", tail.list);
    write_bytes("VORNAXIL.DAT", "");
    put_members({bob});
    state = CallState();
    caller("ANN LEE", 0);
    ASSERT_EQ(member_lookup(state), LookupOutcome::kCreated);
    state = CallState();
    caller("BOB RAY", 5, "30");
    EXPECT_EQ(member_lookup(state), LookupOutcome::kRestored);
    EXPECT_EQ(slot(6), bob);
    EXPECT_EQ(old_list(), tail.list.empty() ? "" : cal + "\r\n");
    EXPECT_EQ(split_lines(read_bytes(dir.file("VORNAXIL.ERR"))).size(), tail.torn ? 1u : 0u);
  }
}

// A torn append's leftover is no member: a caller whose name it begins with is not restored
// from it, and the list's rewrite drops it, said once.
TEST_F(MemberLookupTest, ATornLastLineOfTheListIsNoMember) {
  const std::string cal = old_member_line(member("CAL", 10));
  write_bytes("VORNAXIL.OLD", cal + "\r\n" + old_member_line(member("BOB RAY", 30)).substr(0, 40));
  caller("BOB RAY", 0, "30");
  EXPECT_EQ(member_lookup(state), LookupOutcome::kCreated);
  EXPECT_EQ(state.member.verification_status, 0);
  EXPECT_EQ(old_list(), cal + "\r\n");
  const std::string error = read_bytes(dir.file("VORNAXIL.ERR"));
  EXPECT_NE(error.find("VORNAXIL.OLD ended in part of a line"), std::string::npos) << error;
  EXPECT_EQ(split_lines(error).size(), 1u);
}

// A member file cut short: the partial record after the last whole one (here Zed's first 70
// bytes, slot marker included) is no member. It is never read, archived or restored; its
// slot is an empty one, and VORNAXIL.ERR says once that the file is damaged.
TEST_F(MemberLookupTest, PartialRecordAtTheEndIsNoMember) {
  const MemberRecord bob = member("BOB RAY", 30);
  auto bytes_of = [](const MemberRecord& r) {
    const RecordBytes b = encode_record(r);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  };
  const std::string whole = bytes_of(bob);
  const std::string partial = bytes_of(member("ZED", 40)).substr(0, 70);
  const struct {
    const char* name;
    long long user;
    std::uint64_t length_after;
  } cases[] = {
      {"ZED", 1, 164},      // Zed's own slot: a new record at the whole-record boundary
      {"ANN LEE", 1, 164},  // another caller there: nothing is archived
      {"ANN LEE", 4, 410},  // a slot past it: the partial bytes go, their slot reads empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.user));
    write_bytes("VORNAXIL.DAT", whole + partial);
    write_bytes("VORNAXIL.OLD", "");
    write_bytes("VORNAXIL.ERR", "");
    for (int call = 0; call < 2; ++call) {
      state = CallState();
      caller(c.name, c.user);
      EXPECT_EQ(member_lookup(state), call == 0 ? LookupOutcome::kCreated : LookupOutcome::kInSlot);
    }
    EXPECT_EQ(slot(static_cast<std::uint64_t>(c.user) + 1), new_member_record(c.name, 20, 4));
    EXPECT_EQ(slot(1), bob);
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")).size(), c.length_after);
    if (c.user > 1) {
      EXPECT_FALSE(slot(2).holds_member());
    }
    EXPECT_EQ(old_list(), "");
    const std::string errors = read_bytes(dir.file("VORNAXIL.ERR"));
    EXPECT_EQ(errors,
              "VORNAXIL.DAT ends in a partial record (70 bytes after record 1); it is not a member "
              "and its slot counts as empty\r\n");
  }
}

TEST_F(MemberLookupTest, EmptiedBlankAndNeverWrittenSlotsAreOverwrittenWithoutArchive) {
  MemberRecord blank = emptied_record();
  blank.slot_marker = "  ";
  for (const MemberRecord& held : {emptied_record(), blank, empty_slot_record()}) {
    std::remove("VORNAXIL.DAT");
    std::remove("VORNAXIL.OLD");
    put_members({held});
    caller("ANN LEE", 0);
    EXPECT_EQ(member_lookup(state), LookupOutcome::kCreated);
    EXPECT_EQ(old_list(), "");
    EXPECT_EQ(slot(1), new_member_record("ANN LEE", 20, 4));
  }
}

TEST_F(MemberLookupTest, RecordInTheLastSlotIsMovedAndItsOldSlotEmptied) {
  std::vector<MemberRecord> records;
  for (int i = 0; i < 5000; ++i) records.push_back(member("USER " + std::to_string(i), 10));
  MemberRecord ann = member("ANN LEE", 12);
  ann.slot_marker = "99";
  records.push_back(ann);
  put_members(records);
  caller("ANN LEE", 3, "40");
  EXPECT_EQ(member_lookup(state), LookupOutcome::kMoved);
  EXPECT_TRUE(state.member_found);
  EXPECT_EQ(state.member, ann);  // keeps the stored level until the next call
  EXPECT_EQ(slot(4), ann);
  EXPECT_EQ(slot(5001), emptied_record());
  // The member who held slot 4 went to the list first.
  EXPECT_EQ(old_list(), old_member_line(records[3]) + "\r\n");
}

TEST_F(MemberLookupTest, OfTwoRecordsElsewhereTheLowerIsMovedAndEmptiedOnesAreNotTaken) {
  MemberRecord first = member("ANN LEE", 11), second = member("ANN LEE", 12);
  put_members({member("X", 1), member("ANN LEE", 9, "00"), first, member("Y", 1), second});
  caller("ANN LEE", 0);
  EXPECT_EQ(member_lookup(state), LookupOutcome::kMoved);
  EXPECT_EQ(state.member, first);
  EXPECT_EQ(slot(2), member("ANN LEE", 9, "00"));
  EXPECT_EQ(slot(3), emptied_record());
  EXPECT_EQ(slot(5), second);
}

TEST_F(MemberLookupTest, RecordWithTheNameButNoMemberMarkIsPassedOver) {
  put_members({member("X", 1, "00"), member("ANN LEE", 9, "00"), member("ANN LEE", 9, "  ")});
  caller("ANN LEE", 0);
  EXPECT_EQ(member_lookup(state), LookupOutcome::kCreated);
  EXPECT_EQ(slot(2), member("ANN LEE", 9, "00"));
  EXPECT_EQ(slot(3), member("ANN LEE", 9, "  "));
}

TEST_F(MemberLookupTest, RestoreTakesWholeNamesOnlyAndTheLastLineWins) {
  const MemberRecord abcd = member("ABCD", 50), early = member("ABC", 60), late = member("ABC", 70);
  write_bytes(dir.file("VORNAXIL.OLD"), "   " + old_member_line(abcd) + "\r\n" +
                                            old_member_line(early) + "\r\n  " + "OTHER  ,  1\n" +
                                            old_member_line(late) + "\r\n");
  caller("ABC", 1);
  EXPECT_EQ(member_lookup(state), LookupOutcome::kRestored);
  EXPECT_EQ(state.member, late);
  EXPECT_EQ(slot(2), late);
  EXPECT_EQ(old_list(), old_member_line(abcd) + "\r\nOTHER  ,  1\r\n");
}

TEST_F(MemberLookupTest, ShortRestoredLineTakesTheCallersDefaults) {
  write_bytes(dir.file("VORNAXIL.OLD"), "ANN LEE                       , 15,,\r\n");
  caller("ANN LEE", 0, "33");
  EXPECT_EQ(member_lookup(state), LookupOutcome::kRestored);
  EXPECT_EQ(state.member.security_level, 15);
  EXPECT_EQ(state.member.verification_status, 0);
  EXPECT_EQ(state.member.ratio, 4);  // RATIO
  EXPECT_EQ(state.member.expiry_level, kExpiryOffset);
}

TEST_F(MemberLookupTest, ListWithoutTheCallerIsRewrittenWithoutLeadingBlanks) {
  write_bytes(dir.file("VORNAXIL.OLD"), "  BOB,1\r\nCAT , 2\n\r\n");
  caller("ANN LEE", 0);
  EXPECT_EQ(member_lookup(state), LookupOutcome::kCreated);
  EXPECT_EQ(old_list(), "BOB,1\r\nCAT , 2\r\n\r\n");
}

TEST_F(MemberLookupTest, UnusableUserNumberWritesNothing) {
  caller("ANN LEE", 0);
  state.record_number = 0;
  EXPECT_EQ(member_lookup(state), LookupOutcome::kNoRecordNumber);
  member_write_back(state);
  EXPECT_FALSE(testing::exists(dir.file("VORNAXIL.DAT")));
  EXPECT_FALSE(testing::exists(dir.file("VORNAXIL.OLD")));
  EXPECT_NE(no_record_number_text("-3").find("-3"), std::string::npos);
}

TEST_F(MemberLookupTest, LookupWaitsForAnotherNodeHoldingTheMemberFile) {
  put_members({member("ANN LEE", 10)});
  caller("ANN LEE", 0);
  std::atomic<bool> done{false};
  std::thread node;
  {
    FileLock other_node("VORNAXIL.DAT");
    node = std::thread([&] {
      member_lookup(state);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(done);
  }
  node.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(state.member_found);
}

// From the lookup to the write-back the call holds its member's record, and only that one:
// an editor waiting for it gets it once the record is written back, while other records
// and the file lock stay free for other nodes.
TEST_F(MemberLookupTest, TheCallHoldsItsMembersRecordFromLookupToWriteBack) {
  put_members({member("ANN LEE", 10), member("BOB RAY", 30)});
  caller("ANN LEE", 0);
  ASSERT_EQ(member_lookup(state), LookupOutcome::kInSlot);
  EXPECT_FALSE(RecordLock("VORNAXIL.DAT", 1, kMemberRecordLength, 0).held());
  EXPECT_TRUE(RecordLock("VORNAXIL.DAT", 2, kMemberRecordLength, 0).held());
  { FileLock other_node("VORNAXIL.DAT"); }  // does not wait for the call
  member_write_back(state);
  EXPECT_TRUE(RecordLock("VORNAXIL.DAT", 1, kMemberRecordLength, 0).held());
  EXPECT_TRUE(RecordLock::every_record("VORNAXIL.DAT", 0).held());  // no call in progress
}

}  // namespace
}  // namespace quorvane
