/*
 * Checks the findings check_board gives for a member file, the old-member lines and the host's
 * user file. A Board holds these inputs in editable form, and check turns it into the bytes and
 * lines that check_board takes. The tests start from a sound board and damage one thing at a time,
 * so the expected findings are complete lists with exact wording.
 */
#include "editor/check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "common/host_user.h"
#include "common/member_record.h"
#include "common/old_member_list.h"

namespace quorvane::editor {
namespace {

std::string bytes_of(const std::vector<MemberRecord>& records) {
  std::string out;
  for (const MemberRecord& r : records) {
    RecordBytes b = encode_record(r);
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  return out;
}

// The first byte holds the name's length and the name follows it; the rest of the record stays
// zero.
std::string host_user(const std::string& name) {
  std::string rec(kHostUserRecordLength, '\0');
  rec[0] = static_cast<char>(name.size());
  rec.replace(1, name.size(), name);
  return rec;
}

// Three records of 82 bytes each, 246 in all. CAROL is only among the old members, so she clashes
// with no record. Without host_users, nothing is compared with the host.
struct Board {
  std::vector<MemberRecord> records{new_member_record("ANN", 10, 3),
                                    new_member_record("BOB", 10, 3), emptied_record()};
  std::string extra_bytes;
  std::vector<std::string> old_lines{old_member_line(new_member_record("CAROL", 5, 3))};
  std::optional<std::string> host_users;
};

std::vector<std::string> check(const Board& b) {
  return check_board(bytes_of(b.records) + b.extra_bytes, b.old_lines, b.host_users);
}

TEST(Check, ASoundBoardHasNoFindings) {
  Board b;
  EXPECT_TRUE(check(b).empty());
  // The third user has an empty name, which pairs with the emptied slot in record 3.
  b.host_users = host_user("ANN") + host_user("BOB") + host_user("");
  b.records[2] = empty_slot_record();  // a never-written slot is sound too
  // A name of 30 blanks must still count as equal to the host's empty one.
  b.records[2].name = std::string(30, ' ');
  EXPECT_TRUE(check(b).empty());
}

TEST(Check, EachDamageIsReported) {
  struct Case {
    const char* what;
    std::function<void(Board&)> damage;
    std::vector<std::string> findings;
  };
  // Numbers are judged even in a slot without a member, while its account mode is not. Names are
  // compared without leading blanks but with their case, so "  ANN" repeats ANN and "ann" does
  // not.
  const Case cases[] = {
      {"partial record",
       [](Board& b) { b.extra_bytes = "xyz"; },
       {"VORNAXIL.DAT: length 249 is not a multiple of 82 (3 bytes past record 3)"}},
      {"NaN bank size",
       [](Board& b) { b.records[0].bank_size = std::nan(""); },
       {"#1 \"ANN\": bank size is nan:7ff8000000000000"}},
      {"infinite expire date in an emptied slot",
       [](Board& b) { b.records[2].expire_date = -HUGE_VAL; },
       {"#3 \"\": expire date is -inf"}},
      {"unknown slot marker",
       [](Board& b) { b.records[1].slot_marker = "9\x01"; },
       {"#2 \"BOB\": unknown slot marker \"9\\x01\""}},
      {"unknown account mode",
       [](Board& b) { b.records[1].account_mode = "X"; },
       {"#2 \"BOB\": unknown account mode \"X\""}},
      {"mode of a slot without a member is not judged",
       [](Board& b) { b.records[2].account_mode = "X"; },
       {}},
      {"two 99 records of one name",
       [](Board& b) { b.records[2] = new_member_record("  ANN", 1, 1); },
       {"#3 \"ANN\": a second \"99\" record of this name (the first is #1)"}},
      {"names differing in case are two members",
       [](Board& b) { b.records[2] = new_member_record("ann", 1, 1); },
       {}},
      {"old-member line of a member in the file",
       [](Board& b) {
         b.old_lines.push_back("  " + old_member_line(new_member_record("BOB", 1, 1)));
       },
       {"VORNAXIL.OLD line 2: \"BOB\" already has record #2"}},
      {"expire date with an expiry level that fits no level",
       [](Board& b) {
         b.records[0].expire_date = 20260101;
         b.records[0].expiry_level = 0;
       },
       {"#1 \"ANN\": expiry level 0 holds no level for its expire date"}},
      {"out of line with the host's users",
       [](Board& b) { b.host_users = host_user("ANN") + host_user("ROB") + host_user(""); },
       {"#2 \"BOB\": SFUSERS.DAT user 2 is \"ROB\""}},
      {"host has more users",
       [](Board& b) {
         // The first three users match their records, so only the difference in count is reported.
         b.host_users = host_user("ANN") + host_user("BOB") + host_user("") + host_user("DAN");
       },
       {"VORNAXIL.DAT holds 3 records, SFUSERS.DAT 4 users"}},
  };
  for (const Case& c : cases) {
    // A fresh board for each case keeps one case's damage out of the next.
    Board b;
    c.damage(b);
    EXPECT_EQ(check(b), c.findings) << c.what;
  }
}

TEST(HostUserName, FirstKBytesTrailingBlanksOff) {
  std::string rec = host_user("JOHN SMITH  ");
  EXPECT_EQ(host_user_from_record(reinterpret_cast<const unsigned char*>(rec.data())).searched_name,
            "JOHN SMITH");
  // Only the length byte changes, from 12 to 4, so the name is cut to its first four letters.
  rec[0] = 4;
  EXPECT_EQ(host_user_from_record(reinterpret_cast<const unsigned char*>(rec.data())).searched_name,
            "JOHN");
  rec = std::string(kHostUserRecordLength, 'A');
  // The byte has to be read as unsigned: 200 taken as a signed char would be negative and miss the
  // limit of 30.
  rec[0] = static_cast<char>(200);  // more than 30: all 30
  EXPECT_EQ(host_user_from_record(reinterpret_cast<const unsigned char*>(rec.data())).searched_name,
            std::string(30, 'A'));
}

}  // namespace
}  // namespace quorvane::editor
