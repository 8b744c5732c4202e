/*
 * Pins the byte layout of the 82-byte member record and the behaviour of the file and ratio lookup
 * built on it. A record is built in memory, encoded, checked byte by byte at fixed offsets and
 * decoded again, so a moved field fails here before it garbles a board's existing file. The file
 * tests go through real files in a scratch directory, where slots are numbered from 1 and a slot
 * past the end reads as holding no member.
 */
#include "common/member_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/default_ratio.h"
#include "common/member_file.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::ScratchDir;

TEST(MemberRecord, EncodesEveryFieldAtItsOffset) {
  // The blanks around the name are there to be trimmed: the record stores JOHN DOE from byte 0 and
  // pads it to 30 bytes.
  MemberRecord r = new_member_record("  JOHN DOE ", 20, 3);
  r.bank_end_mark = 17000;
  r.account_mode = "Y";
  r.bank_size = 5000;
  r.expire_date = 19940315;
  RecordBytes b = encode_record(r);
  ASSERT_EQ(b.size(), 82u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[0]), 30), "JOHN DOE" + std::string(22, ' '));
  EXPECT_EQ(b[30], 20);
  EXPECT_EQ(b[31], 0);
  EXPECT_EQ(b[34], 3);
  // The doubles start at offsets such as 65 and 74, which are not multiples of 8, so they are
  // copied out with memcpy instead of being read through a cast pointer.
  double d;
  std::memcpy(&d, &b[36], 8);
  EXPECT_EQ(d, 19940315);
  std::memcpy(&d, &b[44], 8);
  EXPECT_EQ(d, 90000000);
  EXPECT_EQ(b[60], '9');
  EXPECT_EQ(b[61], '9');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[62]), 3), "   ");
  std::memcpy(&d, &b[65], 8);
  EXPECT_EQ(d, 17000);
  EXPECT_EQ(b[73], 'Y');
  std::memcpy(&d, &b[74], 8);
  EXPECT_EQ(d, 5000);
  EXPECT_EQ(decode_record(b.data()), r);
}

TEST(MemberRecord, InPlaceReadsAndPaddedNames) {
  EXPECT_EQ(padded_name("ANN"), "ANN" + std::string(27, ' '));
  EXPECT_EQ(padded_name(std::string(40, 'A')), std::string(30, 'A'));
  const RecordBytes member = encode_record(new_member_record("ANN LEE", 20, 3));
  EXPECT_EQ(stored_name(member.data()), "ANN LEE" + std::string(23, ' '));
  EXPECT_TRUE(stored_member(member.data()));
  EXPECT_FALSE(stored_member(encode_record(emptied_record()).data()));
  // An all-zero slot has NUL bytes where an emptied record has the marker 00, so testing for 00
  // alone would take it for a member. Its name comes back as 30 NULs, not blanks.
  const RecordBytes never_written{};
  EXPECT_FALSE(stored_member(never_written.data()));
  EXPECT_EQ(stored_name(never_written.data()), std::string(30, '\0'));
}

TEST(MemberRecord, NegativeIntegersAndLongNames) {
  MemberRecord r = new_member_record(std::string(40, 'A'), -2, 999);
  RecordBytes b = encode_record(r);
  // The 16-bit value -2 is 0xFFFE, stored low byte first.
  EXPECT_EQ(b[30], 0xFE);
  EXPECT_EQ(b[31], 0xFF);
  MemberRecord back = decode_record(b.data());
  EXPECT_EQ(back.name, std::string(30, 'A'));
  EXPECT_EQ(back.security_level, -2);
}

TEST(MemberRecord, SpecialRecords) {
  MemberRecord e = emptied_record();
  EXPECT_EQ(e.slot_marker, "00");
  EXPECT_EQ(e.name, std::string(30, ' '));
  EXPECT_EQ(e.expiry_level, 0);
  EXPECT_EQ(e.bank_size, -1);
  EXPECT_EQ(e.account_mode, "N");
  EXPECT_FALSE(empty_slot_record().holds_member());
  MemberRecord n = new_member_record("X", 10, 2);
  EXPECT_EQ(n.expiry_status, 90000000);
  EXPECT_TRUE(n.holds_member());
}

// The comparison is made on encoded bytes because a NaN never equals itself, so comparing records
// would fail even after a perfect round trip. Bytes 79 to 81 make bank_size a NaN too, with its
// quiet bit clear, a pattern that arithmetic on the value could change.
TEST(MemberRecord, NanAndInfinityRoundTripBitForBit) {
  RecordBytes b{};
  for (std::size_t i = 36; i < 44; ++i) b[i] = 0xFF;  // a NaN
  b[79] = 0x7F;
  b[80] = 0xF0;
  b[81] = 0x7F;  // garbage double
  MemberRecord r = decode_record(b.data());
  EXPECT_TRUE(std::isnan(r.expire_date));
  EXPECT_EQ(encode_record(r), b);
}

TEST(MemberFile, CountReadPastEndAndExtend) {
  ScratchDir dir;
  std::string path = dir.file("VORNAXIL.DAT");
  {
    MemberFile f(path);
    EXPECT_EQ(f.record_count(), 0);
    EXPECT_FALSE(f.read(5).holds_member());
    // Writing slot 3 of an empty file must also fill slots 1 and 2, and with something that does
    // not read as a member.
    f.write(3, new_member_record("C", 1, 1));
    EXPECT_EQ(f.record_count(), 3);
    EXPECT_FALSE(f.read(1).holds_member());
    EXPECT_EQ(f.read(3).name.substr(0, 1), "C");
  }
  // The inner scope has closed the first MemberFile. Three stray bytes make 249 in all, so
  // record_count gives 249 / 82, about 3.04, while whole_records and scan leave the tail out. The
  // scan visits slots without members too, hence 3 visits.
  testing::write_bytes(path, testing::read_bytes(path) + "xyz");
  MemberFile f(path);
  EXPECT_DOUBLE_EQ(f.record_count(), (3 * 82 + 3) / 82.0);
  EXPECT_EQ(f.whole_records(), 3u);
  int visited = 0;
  f.scan(1, 10, [&](std::uint64_t, const MemberRecord&) {
    ++visited;
    return true;
  });
  EXPECT_EQ(visited, 3);
}

TEST(MemberFile, ScanStopsAtTheFirstMatchAcrossBlocks) {
  ScratchDir dir;
  MemberFile f(dir.file("VORNAXIL.DAT"));
  for (std::uint64_t n = 1; n <= 5000; ++n)
    f.write(n, new_member_record("M" + std::to_string(n), 1, 1));
  // The callback returns true to go on and false to stop, and scan returns the slot it stopped at.
  // Slot 5000 lies beyond the match, so running to the end would give a different answer.
  std::uint64_t hit = f.scan(
      1, 5000, [](std::uint64_t, const MemberRecord& r) { return r.name.rfind("M4999 ", 0) != 0; });
  EXPECT_EQ(hit, 4999u);
}

TEST(DefaultRatio, LastMatchingLineWinsAndMissingFileIsCreated) {
  ScratchDir dir;
  std::string path = dir.file("VORNAXIL.DFT");
  EXPECT_EQ(default_ratio_lookup(path, 20, 3), 3);
  EXPECT_TRUE(testing::exists(path));
  // Level 20 matches twice and the later 4 replaces 5, blanks around the numbers being ignored.
  // The empty level in the last line counts as 0, and level 30 has no line, so the caller's 3
  // comes back.
  testing::write_bytes(path, "20,5\r\n10,9\r\nno comma\r\n 20 , 4\r\n,7\r\n");
  EXPECT_EQ(default_ratio_lookup(path, 20, 3), 4);
  EXPECT_EQ(default_ratio_lookup(path, 0, 3), 7);
  EXPECT_EQ(default_ratio_lookup(path, 30, 3), 3);
  testing::write_bytes(path, "20,99999\r\n");
  EXPECT_EQ(default_ratio_lookup(path, 20, 3), 3);  // does not fit: keeps the ratio
}

}  // namespace
}  // namespace quorvane
