// The member lookup against a literal model of its rules, on seeded random member files:
// names with blanks at either end, other case, cut at the field's width, markers other than
// "99", duplicates, record numbers past the end and a partial last record. The model trims
// and compares text as the rules say; the lookup compares name fields where they lie.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/member_record.h"
#include "door/call_state.h"
#include "door/member_lookup.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::InDirectory;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

std::string trim_blanks(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The member file as the rules see it: record n from 1, past the end an empty record, a
// write past the end extends the file with zero bytes. Only whole records are records: a
// partial last record reads as an empty one, and a write past it drops it first.
struct ModelFile {
  std::string bytes;
  std::string read(std::size_t n) const {
    std::string r(kMemberRecordLength, '\0');
    const std::size_t at = (n - 1) * kMemberRecordLength;
    if (at + kMemberRecordLength <= bytes.size()) r = bytes.substr(at, kMemberRecordLength);
    return r;
  }
  void write(std::size_t n, const std::string& r) {
    const std::size_t at = (n - 1) * kMemberRecordLength;
    const std::size_t whole = bytes.size() / kMemberRecordLength * kMemberRecordLength;
    if (at > whole) bytes.resize(whole);
    if (bytes.size() < at + kMemberRecordLength) bytes.resize(at + kMemberRecordLength, '\0');
    bytes.replace(at, kMemberRecordLength, r);
  }
};

std::string record_bytes(const MemberRecord& r) {
  const RecordBytes b = encode_record(r);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The lookup's rules, read literally; returns the outcome and leaves the model file as the
// lookup should leave the member file (the old-member list is empty, so nobody is restored).
LookupOutcome model_lookup(ModelFile& file, std::size_t r, const std::string& door_name,
                           const std::string& new_record) {
  std::string name = trim_blanks(door_name);
  name = trim_blanks(name.substr(0, std::min<std::size_t>(name.size(), kNameWidth)));
  if (trim_blanks(file.read(r).substr(0, kNameWidth)) == name) return LookupOutcome::kInSlot;
  file.write(r, new_record);
  const std::size_t count = file.bytes.size() / kMemberRecordLength;
  const std::size_t limit = std::max(count, r);
  for (std::size_t i = 1; i <= limit; ++i) {
    if (i == r) continue;
    const std::string rec = file.read(i);
    if (rec.substr(60, 2) == "99" && trim_blanks(rec.substr(0, kNameWidth)) == name) {
      file.write(r, rec);
      file.write(i, record_bytes(emptied_record()));
      return LookupOutcome::kMoved;
    }
  }
  return LookupOutcome::kCreated;
}

TEST(MemberSearchModelTest, LookupFindsTheRecordTheRulesFindOnRandomFiles) {
  const std::vector<std::string> names = {"ANN LEE",
                                          " ANN LEE",
                                          "ANN LEE ",
                                          "  ANN LEE  ",
                                          "ann lee",
                                          "ANN  LEE",
                                          "ANN",
                                          "ANN LEEX",
                                          "",
                                          "BOB RAY",
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234",
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567",
                                          " ABCDEFGHIJKLMNOPQRSTUVWXYZ123",
                                          "ANN\tLEE"};
  const std::vector<std::string> markers = {
      "99", "99", "99", "00", "  ", "9 ", std::string(2, '\0')};
  std::mt19937 rng(16);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };

  ScratchDir dir;
  InDirectory in(dir.path());
  for (int round = 0; round < 2000; ++round) {
    ModelFile model;
    const std::size_t count = rng() % 40;
    for (std::size_t i = 0; i < count; ++i) {
      MemberRecord m = new_member_record("", static_cast<std::int16_t>(rng() % 100), 3);
      m.name = pick(names);  // as written, blanks at either end kept
      m.slot_marker = pick(markers);
      model.bytes += record_bytes(m);
    }
    if (rng() % 8 == 0) model.bytes += std::string(rng() % kMemberRecordLength, 'Q');
    write_bytes(dir.file("VORNAXIL.DAT"), model.bytes);
    write_bytes(dir.file("VORNAXIL.OLD"), "");

    CallState state;
    const std::size_t r = 1 + rng() % 45;
    state.door.line(DoorLine::kUserNumber) = std::to_string(r - 1);
    state.door.line(DoorLine::kUserName) = pick(names);
    state.door.line(DoorLine::kSecurityLevel) = "20";
    state.record_number = static_cast<long long>(r);
    state.config.ratio = 4;
    const LookupOutcome expected = model_lookup(model, r, state.door.line(DoorLine::kUserName),
                                                record_bytes(new_record_for_caller(state)));

    const LookupOutcome got = member_lookup(state);
    ASSERT_EQ(got, expected) << "round " << round << ", caller \""
                             << state.door.line(DoorLine::kUserName) << "\" at record " << r;
    ASSERT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), model.bytes) << "round " << round;
    if (got == LookupOutcome::kMoved) {
      ASSERT_EQ(record_bytes(state.member), model.read(r)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace quorvane
