// REBUILD against the run as written: random boards and records no text line carries whole.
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
#include "tests/rebuild/rebuild_fixture.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using namespace rebuild_testing;
using testing::InDirectory;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// Random boards: the indexed run writes exactly the files of the run as written.
TEST(Rebuild, SameFilesAsTheRunAsWrittenOnRandomBoards) {
  std::mt19937 rng(20261222);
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
    if (pick(4) == 0) members += std::string(pick(81) + 1, '9');  // a partial record
    std::vector<std::string> old;
    const std::size_t lines = pick(4) == 0 ? 0 : pick(6);
    for (std::size_t i = 0; i < lines; ++i) {
      std::string line = std::string(pick(3), ' ') + names[pick(names.size())] + ",";
      line += std::to_string(pick(99)) + (pick(2) ? ",1,4,0,3,90000001,99,abc,0,Y,75" : ",,7");
      old.push_back(line);
    }
    const std::string config = "RATIO=" + std::to_string(pick(5)) + ".5\r\n";
    const std::string table = "10,4\r\n30,11\r\n";

    write_bytes(dir.file("SFUSERS.DAT"), host_file(host));
    write_bytes(dir.file("VORNAXIL.DAT"), members);
    write_bytes(dir.file("VORNAXIL.OLD"), join_lines(old));
    write_bytes(dir.file("VORNAXIL.CFG"), config);
    write_bytes(dir.file("VORNAXIL.DFT"), table);
    Outcome want;
    {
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
