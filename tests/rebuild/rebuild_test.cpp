/*
 * Tests a rebuild that puts 82-byte member records into the order of the host's user file. Most
 * tests write host, member, old-list and settings files into a scratch directory, run REBUILD
 * there and compare the files it leaves, while others call the alignment, progress display, old
 * list, restore or host-record code directly. literal_rebuild does the same job by plain scans,
 * and the random boards and the permutation test require the real code to give its exact bytes.
 * The helpers build the records that both sides read, so their byte offsets must match the real
 * layout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/default_ratio.h"
#include "common/host_user.h"
#include "common/member_record.h"
#include "common/numbers.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/files.h"
#include "rebuild/alignment.h"
#include "rebuild/old_list.h"
#include "rebuild/rebuild_run.h"
#include "rebuild/restore.h"
#include "screen/renderer.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::InDirectory;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// Builds one host record with only the name and level set on purpose. The filler is nonzero, so a
// reader that strays into another field, or past the name's count, gets visibly wrong data instead
// of harmless zeros.
std::string host_record(const std::string& name, std::int16_t level) {
  std::string r(kHostUserRecordLength, '\x01');  // bytes REBUILD must ignore
  // The count is the size of the whole name, taken before the cut to 30 characters. A name of 30
  // zero bytes therefore still counts as 30 characters and not as an empty name.
  r[0] = static_cast<char>(name.size());
  std::string field = name.substr(0, 30);
  field.resize(30, 'z');  // characters past the count do not belong to the name
  r.replace(1, 30, field);
  // The level is stored low byte first, and the cast to unsigned keeps the sign out of the shift.
  // 300 is 0x012C and gives 2C then 01; -3 is 0xFFFD and gives FD then FF.
  r[114] = static_cast<char>(static_cast<std::uint16_t>(level) & 0xFF);
  r[115] = static_cast<char>(static_cast<std::uint16_t>(level) >> 8);
  return r;
}

std::string host_file(const std::vector<std::pair<std::string, std::int16_t>>& users) {
  std::string out;
  for (const auto& [name, level] : users) out += host_record(name, level);
  return out;
}

// Every field gets a value that differs from the defaults, so a record that was rebuilt instead of
// copied cannot compare equal. The marker "99" is what makes a slot count as holding a member;
// tests pass "00" or blanks for a slot that does not.
MemberRecord member(const std::string& name, std::int16_t level, std::int16_t ratio,
                    const std::string& marker = "99") {
  MemberRecord r;
  r.name = fixed_field(name, 30);
  r.security_level = level;
  r.verification_status = 3;
  r.ratio = ratio;
  r.expire_date = 20270115;
  r.expiry_level = kExpiryOffset + 10;
  r.expiry_status = kExpiryOffset + 1;
  r.slot_marker = marker;
  r.reserved = "abc";
  r.bank_end_mark = 1234;
  r.account_mode = "Y";
  r.bank_size = 5000;
  return r;
}

std::string member_file(const std::vector<MemberRecord>& records) {
  std::string out;
  for (const MemberRecord& r : records) {
    const RecordBytes b = encode_record(r);
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  return out;
}

// Only whole records are decoded, and a shorter tail is dropped silently. Tests that care about
// the exact file length must therefore check the record count or compare the raw bytes.
std::vector<MemberRecord> members_of(const std::string& bytes) {
  std::vector<MemberRecord> out;
  for (std::size_t i = 0; i + kMemberRecordLength <= bytes.size(); i += kMemberRecordLength)
    out.push_back(decode_record(reinterpret_cast<const unsigned char*>(bytes.data()) + i));
  return out;
}

// Runs REBUILD in `dir` with a fixed clock; returns the screen it ends with.
TextScreen run_in(const ScratchDir& dir, RebuildSummary* summary = nullptr) {
  // The run is given no path and finds its files in the current directory, so the change of
  // directory must come before it and last until it is over.
  InDirectory in(dir.path());
  set_clock_for_testing([] { return LocalTime{2026, 3, 4, 5, 6, 7}; });
  TextScreen screen;
  WindowKit kit(screen);
  const RebuildSummary s = run_rebuild(kit, nullptr);
  set_clock_for_testing({});
  if (summary) *summary = s;
  return screen;
}

// The date and time are those of the fixed clock in run_in, so the two must be changed together. A
// run that finds every user leaves exactly this text in VORNAXIL.CHK; each user not found adds a
// line after it.
const std::string kHeader =
    "03-04-2026   05:06:07\r\nThese users where NOT found in ANY Vornaxil Files\r\n"
    "Default information was used for each user listed\r\n"
    "Please Check each user with BRACKLEN completely!!!\r\n";

std::string restored_line(const std::string& name) {
  return "[ ] " + fixed_field(name, 30) + "-Restored To VORNAXIL.DAT, Please Check\r\n";
}

// ---- The run as written, one scan per search, with the mend: a record overwritten while
// its member is still to come is kept as its 82 bytes and found again after the member file
// and before the old-member list; the records kept that nobody took back, and those past N,
// go to the list unless the same bytes stand in the new file. The indexed run must give
// exactly its files.
struct Outcome {
  std::string member, old_list, not_found, restored;
};

// Works through the host users in order, trying the user's own position, the member file, the kept
// records, the old list and finally the default record. The order decides the result, because each
// write changes the file that later users search. Nothing is written to disk: the four texts are
// returned for comparison with the real run. It looks up VORNAXIL.DFT by its bare name, so the
// caller must already be in the right directory.
Outcome literal_rebuild(const std::string& host, const std::string& members,
                        std::vector<std::string> old, double ratio) {
  Outcome out;
  const std::size_t users = host.size() / kHostUserRecordLength;
  // Rounded down, while the file itself is rounded up on the next line. A partial record at the
  // end can thus be matched at its own position but is never reached by a search: 100 bytes give
  // one searched record and two positions.
  const std::size_t searched = members.size() / kMemberRecordLength;
  std::vector<RecordBytes> file((members.size() + kMemberRecordLength - 1) / kMemberRecordLength);
  for (std::size_t i = 0; i < file.size(); ++i) {
    file[i].fill(0);
    const std::size_t n = std::min(kMemberRecordLength, members.size() - i * kMemberRecordLength);
    std::memcpy(file[i].data(), members.data() + i * kMemberRecordLength, n);
  }
  // Trims only on the right. A leading blank is part of the name, so " BOB" and "BOB" are two
  // people here.
  auto name_of = [](const RecordBytes& r) {
    return trim_right(std::string(reinterpret_cast<const char*>(r.data()), 30));
  };
  auto is_member = [](const RecordBytes& r) { return r[60] == '9' && r[61] == '9'; };
  std::vector<RecordBytes> saved;
  // Positions are written in rising order, so a position past the end is always the very next one
  // and push_back puts the record in the right place. Otherwise the record being replaced is kept
  // aside, but only if it holds a member and differs from the new bytes. Writing the same record
  // twice therefore keeps nothing.
  auto write = [&](std::size_t n, const RecordBytes& r) {
    if (n > file.size()) {
      file.push_back(r);
      return;
    }
    if (file[n - 1] != r && is_member(file[n - 1])) saved.push_back(file[n - 1]);
    file[n - 1] = r;
  };
  int state = 0;
  for (std::size_t n = 1; n <= users; ++n) {
    const HostUser u = host_user_from_record(reinterpret_cast<const unsigned char*>(host.data()) +
                                             (n - 1) * kHostUserRecordLength);
    // Past the end of the file the current record is all zero bytes, whose name would equal a host
    // name of 30 zero bytes. The bound is tested again in the next line so that such a position
    // matches nobody.
    RecordBytes cur = n <= file.size() ? file[n - 1] : RecordBytes{};
    // The slot marker is not looked at here, unlike in the search below. A record marked "00"
    // stays with its user if it already stands at the right position, but it is never fetched from
    // another one.
    bool found = n <= file.size() && name_of(cur) == u.searched_name;
    // Scans the file as it is now, including positions already rewritten, and the first match
    // wins. A record that was overwritten earlier can no longer be found here, which is why the
    // kept records are searched next.
    for (std::size_t m = 1; !found && m <= searched; ++m) {
      if (!is_member(file[m - 1]) || name_of(file[m - 1]) != u.searched_name) continue;
      cur = file[m - 1];
      write(n, cur);
      found = true;
    }
    // A kept record is used as its raw bytes and removed, so it goes to one user only and does not
    // end up in the old list as well. It must be tried before the old list, whose text lines
    // cannot carry every record whole.
    for (std::size_t k = 0; !found && k < saved.size(); ++k) {
      if (name_of(saved[k]) != u.searched_name) continue;
      cur = saved[k];
      saved.erase(saved.begin() + static_cast<std::ptrdiff_t>(k));
      found = true;
    }
    // After a search that read no line, state is -1 and the list is passed over until it has lines
    // again. At the start state is 0, so even an empty list is searched once.
    if (!found && (state >= 0 || !old.empty())) {
      std::vector<std::string> kept;
      MemberRecord rec = decode_record(cur.data());
      int read = 0;
      // There is no early exit. Each line that names the user is restored in turn and listed in
      // turn, so the last one decides the record and none of them stays in the list.
      for (const std::string& line : old) {
        ++read;
        const std::string l = trim_left(line);
        if (old_member_name(l) == u.searched_name) {
          restore_member_from_old_line(l, u, ratio, rec);
          out.restored += restored_list_line(rec) + "\r\n";
          found = true;
        } else {
          // A search stores the lines it passes over without their leading blanks, even when it
          // finds nobody. A list that no user needed keeps its blanks.
          kept.push_back(l);
        }
      }
      if (found) cur = encode_record(rec);
      old = kept;
      state = read == 0 ? -1 : read;
    }
    if (!found) {
      out.not_found += "[ ] " + u.searched_name + "\r\n";
      // The table line for the user's level decides the ratio; the configured ratio, converted to
      // 16 bits, is the fallback for a level without a line.
      const std::int16_t r =
          default_ratio_lookup("VORNAXIL.DFT", u.security_level, store_int16(ratio, 0));
      cur = encode_record(rebuild_default_record(u, r));
    }
    write(n, cur);
  }
  // Members past the last host user are about to be cut off, so they join the kept records. Only
  // whole records are covered, and only after the loop, because until then a later user may still
  // fetch them from their old place.
  for (std::size_t p = users + 1; p <= searched; ++p)
    if (is_member(file[p - 1])) saved.push_back(file[p - 1]);
  std::vector<RecordBytes> present(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(users));
  // A kept record is listed only if the same 82 bytes stand nowhere in the new file. Each one
  // listed also joins present, so two identical leftovers give one line, while two records of one
  // name that differ in a single byte give two.
  for (const RecordBytes& r : saved) {
    if (std::find(present.begin(), present.end(), r) != present.end()) continue;
    present.push_back(r);
    old.push_back(old_member_line(decode_record(r.data())));
  }
  for (std::size_t n = 1; n <= users; ++n)
    out.member.append(reinterpret_cast<const char*>(file[n - 1].data()), kMemberRecordLength);
  out.old_list = join_lines(old);
  return out;
}

// With every user already at the right position nobody needs the old list, so even its line ending
// and leading blanks must survive, and no USERBACK.CHK may appear.
TEST(Rebuild, AlignedFileStaysAsItIs) {
  ScratchDir dir;
  const std::string members = member_file({member("ANN", 10, 3), member("BOB", 20, 4)});
  write_bytes(dir.file("SFUSERS.DAT"), host_file({{"ANN", 10}, {"BOB", 20}}));
  write_bytes(dir.file("VORNAXIL.DAT"), members);
  write_bytes(dir.file("VORNAXIL.OLD"), "  CAROL,1,2,3\n");  // LF only, left as it is
  RebuildSummary s;
  const TextScreen screen = run_in(dir, &s);
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), members);
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader);
  EXPECT_FALSE(testing::exists(dir.file("USERBACK.CHK")));
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")), "  CAROL,1,2,3\n");  // never searched
  EXPECT_EQ(s.kept, 2u);

  const std::vector<std::string> closing = screen_text_lines(screen);
  EXPECT_EQ(closing, (std::vector<std::string>{
                         "Operation complete",
                         "Remember to Check VORNAXIL.CHK For Users Needing Special Checking!!",
                         "VORNAXIL.OLD now contains duplicates or old users that where purged!",
                         "USERBACK.CHK now contains restored users that should be checked!"}));
  // The line is centred on column 40: 18 characters give 40 - 18 / 2 = 31.
  EXPECT_EQ(screen.at(10, 31).character, 'O');
  EXPECT_EQ(screen.at(12, 5).character, 'R');
  EXPECT_EQ(screen.at(16, 8).character, 'U');  // 40 - 64 / 2
  EXPECT_FALSE(screen.cursor_visible);
}

TEST(Rebuild, MovedUsersAreCopiedDownAndTheTailIsTrimmed) {
  ScratchDir dir;
  // BOB was deleted from the host file; CAROL and DAVE moved down one position.
  write_bytes(dir.file("SFUSERS.DAT"), host_file({{"ANN", 1}, {"CAROL", 3}, {"DAVE", 4}}));
  write_bytes(dir.file("VORNAXIL.DAT"), member_file({member("ANN", 1, 1), member("BOB", 2, 2),
                                                     member("CAROL", 3, 3), member("DAVE", 4, 4)}));
  RebuildSummary s;
  run_in(dir, &s);
  const auto out = members_of(read_bytes(dir.file("VORNAXIL.DAT")));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], member("ANN", 1, 1));
  EXPECT_EQ(out[1], member("CAROL", 3, 3));
  EXPECT_EQ(out[2], member("DAVE", 4, 4));
  // Following the literal run: CAROL is copied from 3 to 2 over BOB, then DAVE from 4 to 3 over
  // CAROL's old place, and DAVE's old place 4 is cut off. All three displaced records are kept
  // aside, but those of CAROL and DAVE stand in the new file, so only BOB is listed.
  EXPECT_EQ(s.copied, 2u);
  // BOB's record was overwritten while it stood nowhere else: it is kept in the list.
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")), old_member_line(member("BOB", 2, 2)) + "\r\n");
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader);
}

// The names must match whole: JOHN SMITHERS begins with the searched name and must stay in the
// list. In the deciding line the 5 is the last field with no comma after it, so it counts as
// absent and the ratio comes from RATIO=7.
TEST(Rebuild, RestoresFromTheOldListAndListsTheRestore) {
  ScratchDir dir;
  write_bytes(dir.file("SFUSERS.DAT"), host_file({{"ANN", 1}, {"JOHN SMITH", 30}}));
  write_bytes(dir.file("VORNAXIL.DAT"), member_file({member("ANN", 1, 1)}));
  write_bytes(dir.file("VORNAXIL.CFG"), "RATIO=7\r\n");
  write_bytes(dir.file("VORNAXIL.OLD"),
              "   JOHN SMITHERS,5,1,2\r\n"
              "  JOHN SMITH,40,2,9,20260101,12,90000003,99,xyz,77,R,250\r\n"
              "JOHN SMITH                    ,41,,5\r\n");
  run_in(dir, nullptr);
  const auto out = members_of(read_bytes(dir.file("VORNAXIL.DAT")));
  ASSERT_EQ(out.size(), 2u);
  // Both JOHN SMITH lines are restored in turn; the second decides: name and level, then
  // defaults (status 0, RATIO, expiry level 90,000,000, blanks, "N", -1).
  MemberRecord want;
  want.name = fixed_field("JOHN SMITH", 30);
  want.security_level = 41;
  want.verification_status = 0;
  want.ratio = 7;
  want.expire_date = 0;
  want.expiry_level = kExpiryOffset;
  want.expiry_status = 0;
  want.slot_marker = "  ";
  want.reserved = "   ";
  want.bank_end_mark = 0;
  want.account_mode = "N";
  want.bank_size = -1;
  EXPECT_EQ(out[1], want);
  EXPECT_EQ(read_bytes(dir.file("USERBACK.CHK")),
            restored_line("JOHN SMITH") + restored_line("JOHN SMITH"));
  // The other line stays, without its leading blanks.
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")), "JOHN SMITHERS,5,1,2\r\n");
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader);
}

// Names are compared with their case and leading blanks, so neither "ann" nor " BOB" may take the
// record of ANN or BOB. Both levels have a line in the table, so the configured 2.5 decides
// neither ratio. CAROL's slot is marked "00" and her host level is -5, yet her record must come
// through unchanged because it stands at her own position.
TEST(Rebuild, UserFoundNowhereGetsTheDefaultRecord) {
  ScratchDir dir;
  write_bytes(dir.file("SFUSERS.DAT"),
              host_file({{"ANN", 1}, {"ann", 20}, {" BOB", 30}, {"CAROL", -5}}));
  write_bytes(dir.file("VORNAXIL.DAT"),
              member_file({member("ANN", 1, 1), member("ANN", 1, 1), member("BOB", 9, 9),
                           member("CAROL", 1, 1, "00")}));
  write_bytes(dir.file("VORNAXIL.CFG"), "ratio = 2.5 ; a remark\r\n");
  write_bytes(dir.file("VORNAXIL.DFT"), "20,6\r\n30,8\r\n30,9\r\n");
  RebuildSummary s;
  run_in(dir, &s);
  EXPECT_EQ(s.defaulted, 2u);  // "ann" and " BOB"; CAROL stands at her own position
  const auto out = members_of(read_bytes(dir.file("VORNAXIL.DAT")));
  ASSERT_EQ(out.size(), 4u);
  HostUser ann{fixed_field("ann", 30), "ann", 20};
  HostUser bob{fixed_field(" BOB", 30), " BOB", 30};
  EXPECT_EQ(out[1], rebuild_default_record(ann, 6));
  EXPECT_EQ(out[2], rebuild_default_record(bob, 9));  // the last line for a level wins
  EXPECT_EQ(out[1].expiry_level, 0);
  EXPECT_EQ(out[1].slot_marker, "99");
  EXPECT_EQ(out[3], member("CAROL", 1, 1, "00"));
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader + "[ ] ann\r\n[ ]  BOB\r\n");
}

// The member file has one record for two users. An implementation that reads position 2 as zero
// bytes without checking the length would take it for this user's record and leave out both the
// default and the not-found line.
TEST(Rebuild, PositionPastTheEndMatchesNobodyEvenANameOfZeroBytes) {
  ScratchDir dir;
  const std::string zeros(30, '\0');
  write_bytes(dir.file("SFUSERS.DAT"), host_file({{"ANN", 1}, {zeros, 7}}));
  write_bytes(dir.file("VORNAXIL.DAT"), member_file({member("ANN", 1, 1)}));
  RebuildSummary s;
  run_in(dir, &s);
  const auto out = members_of(read_bytes(dir.file("VORNAXIL.DAT")));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].security_level, 7);
  EXPECT_EQ(out[1].slot_marker, "99");
  EXPECT_EQ(s.defaulted, 1u);
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader + "[ ] " + zeros + "\r\n");
}

// 2.5 lies exactly between two whole numbers and goes to the even one, 2, where ordinary rounding
// would give 3. The run starts without VORNAXIL.DFT and must leave one behind.
TEST(Rebuild, DefaultRatioIsRoundedHalfEvenWithoutATableLine) {
  ScratchDir dir;
  write_bytes(dir.file("SFUSERS.DAT"), host_file({{"A", 1}, {"B", 2}}));
  write_bytes(dir.file("VORNAXIL.CFG"), "RATIO=2.5\r\n");
  run_in(dir, nullptr);
  const auto out = members_of(read_bytes(dir.file("VORNAXIL.DAT")));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].ratio, 2);
  EXPECT_TRUE(testing::exists(dir.file("VORNAXIL.DFT")));
}

// The third case is one record and 314 bytes, which is still short of a second whole record. The
// run must stop before it creates a member file, but the check file, the old list and the settings
// file are there afterwards.
TEST(Rebuild, FewerThanTwoHostRecordsTouchesNothing) {
  for (const std::string& host :
       {std::string(), host_record("ANN", 1), host_record("ANN", 1) + std::string(314, 'x')}) {
    ScratchDir dir;
    if (!host.empty()) write_bytes(dir.file("SFUSERS.DAT"), host);
    RebuildSummary s;
    const TextScreen screen = run_in(dir, &s);
    EXPECT_TRUE(s.no_users);
    EXPECT_FALSE(testing::exists(dir.file("VORNAXIL.DAT")));
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader);
    EXPECT_TRUE(testing::exists(dir.file("VORNAXIL.OLD")));
    EXPECT_TRUE(testing::exists(dir.file("VORNAXIL.CFG")));
    EXPECT_EQ(
        screen_text_lines(screen),
        (std::vector<std::string>{"FILE: SFUSERS.DAT -=> No Users Or File Not Found",
                                  "Please copy SFUSERS.DAT to This directory and try again!"}));
    EXPECT_EQ(screen.at(13, 8).character, 'F');
    EXPECT_EQ(screen.at(15, 5).character, 'P');
  }
}

// For three users the literal run copies USER 2 to position 1, which displaces USER 0; USER 1
// stays; at position 3 USER 0 is found only among the kept records. Both even and odd counts are
// tried because an odd one has a middle record that does not move.
TEST(Rebuild, ReversedHostFileLeavesEveryMemberTheirOwnRecord) {
  for (int users : {2, 3, 8, 9}) {
    ScratchDir dir;
    std::vector<MemberRecord> records;
    std::vector<std::pair<std::string, std::int16_t>> host;
    for (int i = 0; i < users; ++i) {
      MemberRecord r = member("USER " + std::to_string(i), static_cast<std::int16_t>(i + 1),
                              static_cast<std::int16_t>(i + 2));
      // Balance and date differ from user to user, so a record given to the wrong member shows up
      // even beyond its name and level.
      r.bank_size = 100.5 * i;
      r.expire_date = 20260000 + i;
      records.push_back(r);
    }
    for (int i = users - 1; i >= 0; --i)
      host.emplace_back("USER " + std::to_string(i), static_cast<std::int16_t>(i + 1));
    write_bytes(dir.file("SFUSERS.DAT"), host_file(host));
    write_bytes(dir.file("VORNAXIL.DAT"), member_file(records));
    RebuildSummary s;
    run_in(dir, &s);
    EXPECT_EQ(s.defaulted, 0u);
    const auto out = members_of(read_bytes(dir.file("VORNAXIL.DAT")));
    ASSERT_EQ(out.size(), static_cast<std::size_t>(users));
    for (int n = 0; n < users; ++n) EXPECT_EQ(out[n], records[users - 1 - n]) << users << " " << n;
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")), "");  // each kept line was taken back
  }
}

// A run stopped at any of its rewrites (here: an error just before the file is moved into
// place) never loses a member: each stands in the member file or the old-member list.
TEST(Rebuild, InterruptedRunLosesNoMember) {
  // GONE left the host's file: the run keeps its record only in the list.
  const std::vector<std::string> names = {"GONE", "A", "B", "C", "D", "E"};
  for (int stop_at = 1; stop_at <= 3; ++stop_at) {
    SCOPED_TRACE("stopped at rewrite " + std::to_string(stop_at));
    ScratchDir dir;
    std::vector<MemberRecord> records;
    for (const std::string& n : names) records.push_back(member(n, 1, 1));
    write_bytes(dir.file("SFUSERS.DAT"),
                host_file({{"E", 1}, {"D", 1}, {"C", 1}, {"B", 1}, {"A", 1}, {"OLDIE", 1}}));
    const std::string members = member_file(records);
    write_bytes(dir.file("VORNAXIL.DAT"), members);
    const std::string old = "OLDIE,1,0,3\r\n";
    write_bytes(dir.file("VORNAXIL.OLD"), old);

    int rewrites = 0;
    // The hook throws at the chosen rewrite, so the rewrites before it are complete and that one
    // has not taken effect. The expected throw also shows that the run makes at least three
    // rewrites; with fewer, the last round would fail.
    set_rewrite_hook_for_testing([&](const std::string&) {
      if (++rewrites == stop_at) throw FatalError("rename", "test", "stopped");
    });
    EXPECT_THROW(run_in(dir, nullptr), FatalError);
    set_rewrite_hook_for_testing({});

    // Names are gathered from both files, since a member may stand in either or in both at the
    // moment of the stop. A duplicate is acceptable here; only a name missing from both is a loss.
    std::set<std::string> present;
    for (const MemberRecord& r : members_of(read_bytes(dir.file("VORNAXIL.DAT"))))
      if (r.holds_member()) present.insert(trim_right(r.name));
    for (const std::string& line : split_lines(read_bytes(dir.file("VORNAXIL.OLD"))))
      present.insert(old_member_name(trim_left(line)));
    for (const char* n : {"GONE", "A", "B", "C", "D", "E", "OLDIE"})
      EXPECT_TRUE(present.contains(n)) << n;
    // Stopped at the first rewrite, nothing has been replaced yet, so both files must still hold
    // their old bytes.
    if (stop_at == 1) {
      EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), members);
      EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")), old);
    }
  }
}

TEST(Rebuild, ProgressFigureAndBar) {
  struct Case {
    std::uint64_t n;
    double total;
    std::string figure;
    int blocks;
  };
  const Case cases[] = {
      {1, 3, " 33% ", 16}, {2, 3, " 66% ", 33}, {3, 3, " 100% ", 50}, {1, 2.5, " 40% ", 20}};
  for (const Case& c : cases) {
    TextScreen screen;
    WindowKit kit(screen);
    show_progress(kit, c.n, c.total);
    std::string figure;
    for (std::size_t i = 0; i < c.figure.size(); ++i)
      figure += static_cast<char>(screen.at(20, 48 + static_cast<int>(i)).character);
    EXPECT_EQ(figure, c.figure);
    for (int i = 0; i < c.blocks; ++i) ASSERT_EQ(screen.at(21, 17 + i), (Cell{219, 12}));
    EXPECT_EQ(screen.at(21, 17 + c.blocks), (Cell{176, 147}));
  }
}

// state() is the number of lines the last search read, or -1 if it read none. In the second list
// three lines are read and two taken, so the state is 3 and not 1. A line added after the last
// search keeps its leading blank in final_lines, because only a search strips it.
TEST(OldList, EmptyListIsSearchedOnceAndAddedLinesStillCount) {
  OldList list({});
  EXPECT_TRUE(list.searched_now());
  EXPECT_TRUE(list.take("ANN").empty());
  EXPECT_EQ(list.state(), -1);
  EXPECT_FALSE(list.searched_now());
  list.add("BOB,1");
  EXPECT_TRUE(list.searched_now());
  EXPECT_EQ(list.take("BOB"), (std::vector<std::string>{"BOB,1"}));
  EXPECT_EQ(list.state(), 1);

  OldList two({" A,1", "B,2", "  A,3"});
  EXPECT_EQ(two.take("A"), (std::vector<std::string>{"A,1", "A,3"}));
  EXPECT_EQ(two.state(), 3);
  two.add(" C,4");
  EXPECT_EQ(two.final_lines(), (std::vector<std::string>{"B,2", " C,4"}));
}

// A field counts only if a comma follows it. In "ANN, 5,,9" the 9 is therefore absent and the
// ratio is 3.6 rounded to 4, and "ANN,letters" takes the host's level 55. With a comma after it,
// "letters" is present and reads as 0. A present fraction is rounded half to even, so 2.5 gives
// level 2.
TEST(Restore, LineFormsAndDefaults) {
  const HostUser user{fixed_field("HOST NAME", 30), "HOST NAME", 55};
  struct Case {
    std::string line;
    std::string name;
    std::int16_t level;
    std::int16_t ratio;
    double expiry_level;
    double bank_size;
  };
  const Case cases[] = {
      {"ANN,12,1,3,0,10,90000001,99,   ,0,N,-1", "ANN", 12, 3, kExpiryOffset + 10, -1},
      {"ANN, 5,,9", "ANN", 5, 4, kExpiryOffset, -1},
      {"ANN,2.5,1,3.5,0,0,0,99,r,0,Y,5000,junk", "ANN", 2, 4, kExpiryOffset, 5000},
      {"ANN,letters", "ANN", 55, 4, kExpiryOffset, -1},  // the last field alone is absent
      {"ANN,letters,", "ANN", 0, 4, kExpiryOffset, -1},
      {"NO COMMA AT ALL", "HOST NAME", 55, 4, kExpiryOffset, -1},
      {std::string(40, 'L') + ",1", std::string(30, 'L'), 55, 4, kExpiryOffset, -1},
  };
  for (const Case& c : cases) {
    // The record starts with another person's values, so a field that the restore fails to set
    // shows up as 99 or as a wrong name.
    MemberRecord r = member("SOMEONE ELSE", 99, 99);
    restore_member_from_old_line(c.line, user, 3.6, r);
    EXPECT_EQ(r.name, fixed_field(c.name, 30)) << c.line;
    EXPECT_EQ(r.security_level, c.level) << c.line;
    EXPECT_EQ(r.ratio, c.ratio) << c.line;
    EXPECT_EQ(r.expiry_level, c.expiry_level) << c.line;
    EXPECT_EQ(r.bank_size, c.bank_size) << c.line;
    const std::string listed = restored_list_line(r);
    // "[ ] " and the 30-character name take 34 characters, which puts the dash at index 34 and
    // makes 35 before the text. The width holds for short and cut names alike.
    EXPECT_EQ(listed.size(), 35u + std::string("Restored To VORNAXIL.DAT, Please Check").size());
    EXPECT_EQ(listed.substr(34, 1), "-");
  }
}

// The count ends the name, and the searched name then loses its trailing blanks: "AB  " has a
// count of 4 and is searched as "AB". A count above 30 is treated as 30, so the filler characters
// become part of the name.
TEST(HostUser, CountedNameAndLevel) {
  EXPECT_EQ(
      host_user_from_record(reinterpret_cast<const unsigned char*>(host_record("ANN", -3).data()))
          .searched_name,
      "ANN");
  std::string r = host_record("X", 300);
  r[0] = 40;  // more than 30: all 30 characters
  const HostUser u = host_user_from_record(reinterpret_cast<const unsigned char*>(r.data()));
  EXPECT_EQ(u.name_field, "X" + std::string(29, 'z'));
  EXPECT_EQ(u.security_level, 300);
  std::string spaces = host_record("AB  ", 1);
  EXPECT_EQ(
      host_user_from_record(reinterpret_cast<const unsigned char*>(spaces.data())).searched_name,
      "AB");
}

// Random boards: the indexed run writes exactly the files of the run as written.
TEST(Rebuild, SameFilesAsTheRunAsWrittenOnRandomBoards) {
  std::mt19937 rng(20261222);
  // A short list of near-alike names makes duplicates, misses and leading-blank cases frequent on
  // small boards, and the empty name is among them.
  const std::vector<std::string> names = {"ANN",  "ann", "BOB",        " BOB",          "CAROL",
                                          "DAVE", "EVE", "JOHN SMITH", "JOHN SMITHERS", ""};
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir dir;
    std::vector<std::pair<std::string, std::int16_t>> host;
    const std::size_t users = 2 + pick(8);
    for (std::size_t i = 0; i < users; ++i)
      host.emplace_back(names[pick(names.size())], static_cast<std::int16_t>(pick(4) * 10));
    std::vector<MemberRecord> records;
    const std::size_t count = pick(12);
    const char* markers[] = {"99", "99", "99", "00", "  "};
    for (std::size_t i = 0; i < count; ++i) {
      MemberRecord r = member(names[pick(names.size())], static_cast<std::int16_t>(pick(50)),
                              static_cast<std::int16_t>(pick(9)), markers[pick(5)]);
      r.bank_size = static_cast<double>(pick(3));
      records.push_back(r);
    }
    std::string members = member_file(records);
    // The tail has 1 to 81 bytes and is never a whole record. From 62 nines on it also carries the
    // marker "99", so it looks like a member when it is overwritten although no search may reach
    // it.
    if (pick(4) == 0) members += std::string(pick(81) + 1, '9');  // a partial record
    std::vector<std::string> old;
    const std::size_t lines = pick(4) == 0 ? 0 : pick(6);
    for (std::size_t i = 0; i < lines; ++i) {
      std::string line = std::string(pick(3), ' ') + names[pick(names.size())] + ",";
      line += std::to_string(pick(99)) + (pick(2) ? ",1,4,0,3,90000001,99,abc,0,Y,75" : ",,7");
      old.push_back(line);
    }
    // The host levels are 0, 10, 20 and 30, and the table covers 10 and 30. The other two fall
    // back to this ratio, whose .5 tests the rounding as well.
    const std::string config = "RATIO=" + std::to_string(pick(5)) + ".5\r\n";
    const std::string table = "10,4\r\n30,11\r\n";

    write_bytes(dir.file("SFUSERS.DAT"), host_file(host));
    write_bytes(dir.file("VORNAXIL.DAT"), members);
    write_bytes(dir.file("VORNAXIL.OLD"), join_lines(old));
    write_bytes(dir.file("VORNAXIL.CFG"), config);
    write_bytes(dir.file("VORNAXIL.DFT"), table);
    Outcome want;
    {
      // The literal run must work in this directory to find VORNAXIL.DFT, and it must come before
      // run_in, which replaces the files.
      InDirectory in(dir.path());
      want = literal_rebuild(host_file(host), members, old, numeric_value(config.substr(6)));
    }
    run_in(dir, nullptr);
    ASSERT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), want.member);
    ASSERT_EQ(read_bytes(dir.file("VORNAXIL.OLD")), want.old_list);
    ASSERT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader + want.not_found);
    ASSERT_EQ(read_bytes(dir.file("USERBACK.CHK")), want.restored);
  }
}

// ---- Records that no text line carries whole: each must come out of the run byte for byte.

void put_bits(RecordBytes& r, std::size_t offset, std::uint64_t bits) {
  // Writes the lowest byte first, whatever the byte order of the machine. The bits never pass
  // through a double, so a signalling NaN cannot be changed on the way.
  for (int i = 0; i < 8; ++i) r[offset + i] = static_cast<unsigned char>(bits >> (8 * i));
}

std::uint64_t bits_of(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// name, reserved bytes and a few stored bit patterns; slot "99".
RecordBytes hostile(const std::string& name, const std::string& reserved, std::uint64_t expire,
                    std::uint64_t bank_end, std::uint64_t bank_size, char mode) {
  // An ordinary record is encoded first and then patched in place: reserved at 62 to 64, bank end
  // mark at 65 to 72, mode at 73 and bank size at 74 to 81, the last bytes of the record. The
  // reserved text must hold at least three bytes, since that many are copied.
  MemberRecord m = member(name, 90, 7);
  RecordBytes r = encode_record(m);
  std::memcpy(r.data() + 62, reserved.data(), 3);
  put_bits(r, 36, expire);
  put_bits(r, 65, bank_end);
  put_bits(r, 74, bank_size);
  r[73] = static_cast<unsigned char>(mode);
  return r;
}

std::string bytes_of(const std::vector<RecordBytes>& records) {
  std::string out;
  for (const RecordBytes& r : records)
    out.append(reinterpret_cast<const char*>(r.data()), r.size());
  return out;
}

// The position n counts from 1, and the file must reach the end of that record, as nothing is
// checked here. Tests assert the file's size first or rely on a comparison that settles it.
RecordBytes record_at(const std::string& file, std::size_t n) {
  RecordBytes r;
  std::memcpy(r.data(), file.data() + (n - 1) * kMemberRecordLength, kMemberRecordLength);
  return r;
}

const std::uint64_t kQuietNanWithPayload = 0x7FF8000000000123ULL;
const std::uint64_t kSignallingNan = 0x7FF0000000000001ULL;

// The members of the table by host name; GONE is no longer a host user.
struct HostileMember {
  std::string host_name;
  RecordBytes record;
};

// The names and fields hold what would break a line of comma-separated text: commas, line ends,
// zero bytes, NaN and infinite values. Names with a zero byte are given with their length, because
// a plain literal would end there. GONE must stay last: the tests remove it with pop_back or reach
// it with back().
std::vector<HostileMember> hostile_members() {
  return {
      {" EVE", hostile(" EVE", "a,b", bits_of(20270101), bits_of(5000), bits_of(5000), 'Y')},
      {"SMITH, JOHN",
       hostile("SMITH, JOHN", ",,,", bits_of(0), bits_of(0.1 + 0.2), bits_of(-1), 'N')},
      {"\x80\xE9LODIE \xFF",
       hostile("\x80\xE9LODIE \xFF", std::string("\0\xFF\x1A", 3), kQuietNanWithPayload,
               bits_of(1e300 * 1e10), bits_of(-1e300 * 1e10), 'R')},
      {"CR\rLF\nZ\x1A", hostile("CR\rLF\nZ\x1A", "\r\n ", kSignallingNan, bits_of(-0.0),
                                bits_of(123456789.12345678), ',')},
      {std::string("NUL\0NAME", 8), hostile(std::string("NUL\0NAME", 8), "999", bits_of(4.9e-324),
                                            bits_of(1.7976931348623157e308), bits_of(2.5), '\0')},
      {"GONE", hostile("GONE", "x,y", kQuietNanWithPayload, bits_of(0.3), bits_of(1e-5), 'Y')},
  };
}

TEST(Rebuild, NameWithALeadingBlankKeepsItsRecordAndLendsItToNobody) {
  // The old list strips leading blanks, so a line for " EVE" would be read as EVE's. The record
  // must therefore stay among the kept bytes, and go to the list only after the last user has been
  // searched for.
  const RecordBytes eve = hostile(" EVE", "   ", bits_of(0), bits_of(0), bits_of(5000), 'Y');
  const RecordBytes hal = encode_record(member("HAL", 10, 2));
  {
    // EVE, a different person, has no record: the default one, and a not-found line.
    ScratchDir dir;
    write_bytes(dir.file("SFUSERS.DAT"), host_file({{"HAL", 10}, {"EVE", 20}}));
    write_bytes(dir.file("VORNAXIL.DAT"), bytes_of({eve, hal}));
    RebuildSummary s;
    run_in(dir, &s);
    const std::string out = read_bytes(dir.file("VORNAXIL.DAT"));
    ASSERT_EQ(out.size(), 2 * kMemberRecordLength);
    EXPECT_EQ(record_at(out, 1), hal);
    EXPECT_EQ(record_at(out, 2),
              encode_record(rebuild_default_record({fixed_field("EVE", 30), "EVE", 20}, 0)));
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader + "[ ] EVE\r\n");
    EXPECT_FALSE(testing::exists(dir.file("USERBACK.CHK")));
    // " EVE" left the member file: her line, in the list's form.
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")),
              old_member_line(decode_record(eve.data())) + "\r\n");
    EXPECT_EQ(s.defaulted, 1u);
  }
  {
    ScratchDir dir;
    write_bytes(dir.file("SFUSERS.DAT"), host_file({{"HAL", 10}, {" EVE", 20}}));
    write_bytes(dir.file("VORNAXIL.DAT"), bytes_of({eve, hal}));
    run_in(dir, nullptr);
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), bytes_of({hal, eve}));
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader);
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")), "");
  }
}

TEST(Rebuild, StoredBitPatternsSurviveTheRealignment) {
  // A comma in the reserved field, a bank end mark of 17 significant digits, NaN and
  // infinite doubles: the host file in reverse order moves every record.
  std::vector<HostileMember> table = hostile_members();
  // Without GONE every record has its owner among the host users, so the list must end empty and
  // no user may need a restore or a default.
  table.pop_back();  // GONE
  std::vector<RecordBytes> records;
  std::vector<std::pair<std::string, std::int16_t>> host;
  for (const HostileMember& m : table) records.push_back(m.record);
  for (auto it = table.rbegin(); it != table.rend(); ++it) host.emplace_back(it->host_name, 1);
  ScratchDir dir;
  write_bytes(dir.file("SFUSERS.DAT"), host_file(host));
  write_bytes(dir.file("VORNAXIL.DAT"), bytes_of(records));
  run_in(dir, nullptr);
  const std::string out = read_bytes(dir.file("VORNAXIL.DAT"));
  ASSERT_EQ(out.size(), table.size() * kMemberRecordLength);
  for (std::size_t n = 1; n <= table.size(); ++n)
    EXPECT_EQ(record_at(out, n), table[table.size() - n].record) << n;
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")), "");
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader);
  EXPECT_FALSE(testing::exists(dir.file("USERBACK.CHK")));
}

// Every order of the host users over one member file: each member keeps their own 82 bytes,
// EVE (no record) never gets " EVE"'s but her own line's, GONE leaves for the list, and the
// files are those of the run as written.
TEST(Alignment, HostileRecordsInEveryOrderMatchTheRunAsWritten) {
  const std::vector<HostileMember> table = hostile_members();
  std::vector<RecordBytes> records;
  for (const HostileMember& m : table) records.push_back(m.record);
  const std::string members = bytes_of(records);
  const std::vector<std::string> old = {"  ZOE,5,1,2", "EVE,notme"};  // "EVE," names EVE
  std::vector<std::string> names;
  for (std::size_t i = 0; i + 1 < table.size(); ++i) names.push_back(table[i].host_name);
  names.push_back("EVE");
  // next_permutation goes through all orders only when it starts from the sorted one. The six
  // names are distinct, which gives the 6! = 720 orders checked at the end.
  std::sort(names.begin(), names.end());
  ScratchDir dir;
  InDirectory in(dir.path());
  int orders = 0;
  do {
    SCOPED_TRACE(++orders);
    std::vector<std::pair<std::string, std::int16_t>> users;
    for (const std::string& n : names) users.emplace_back(n, 30);
    const std::string host = host_file(users);
    const Outcome want = literal_rebuild(host, members, old, 2);

    AlignmentInput input;
    input.users = users.size();
    // Users are asked for by a number that counts from 1. The function refers to host, which is
    // set anew for each order and outlives the call to align_members.
    input.user = [&](std::uint64_t n) {
      return host_user_from_record(reinterpret_cast<const unsigned char*>(host.data()) +
                                   (n - 1) * kHostUserRecordLength);
    };
    input.member_file = members;
    input.old_lines = old;
    input.default_ratio = 2;
    input.ratio_for_level = [](std::int16_t) -> std::int16_t { return 2; };
    const Alignment got = align_members(std::move(input));
    ASSERT_EQ(got.member_file, want.member);
    ASSERT_EQ(got.list_after, want.old_list);
    ASSERT_EQ(got.not_found_lines, want.not_found);
    ASSERT_EQ(got.restored_lines, want.restored);

    for (std::size_t n = 1; n <= names.size(); ++n) {
      const auto it = std::find_if(table.begin(), table.end(), [&](const HostileMember& m) {
        return m.host_name == names[n - 1];
      });
      // EVE is the one host user without an entry in the table. Her record comes from her line in
      // the old list and is checked by the comparison with the literal run above.
      if (it != table.end()) {
        ASSERT_EQ(record_at(got.member_file, n), it->record) << n;
      }
    }
    ASSERT_EQ(
        got.leaving_lines,
        (std::vector<std::string>{old_member_line(decode_record(table.back().record.data()))}));
  } while (std::next_permutation(names.begin(), names.end()));
  EXPECT_EQ(orders, 720);
}

}  // namespace
}  // namespace quorvane
