// bracklen after a write killed between its journal entry and the record's write in place (a
// power cut there leaves the same files): every reader replays the journal first, so no
// command shows, exports or makes permanent the record as it stood before.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/member_record.h"
#include "tests/stress/stress_board.h"

namespace quorvane::stress {
namespace {

std::string record_bytes(const MemberRecord& r) {
  const RecordBytes b = encode_record(r);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The operation number of the last write to the member file itself in a fault-shim log.
long last_member_file_write(const std::string& log) {
  std::istringstream lines(log);
  std::string line;
  long found = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    long n = 0;
    std::string kind, file;
    words >> n >> kind >> file;
    if (kind.find("write") != std::string::npos && file.size() >= 12 &&
        file.compare(file.size() - 12, 12, "VORNAXIL.DAT") == 0)
      found = n;
  }
  return found;
}

class KilledSet : public ::testing::Test {
 protected:
  void SetUp() override { lay_out(); }
  void lay_out() {
    for (const char* f : {"VORNAXIL.DAT.JNL", "VORNAXIL.LOG", "VORNAXIL.KEY"})
      std::filesystem::remove(scratch.file(f));
    // ANN's record 7 crosses a sector boundary: its write goes through the journal.
    std::string bytes;
    for (int i = 1; i <= 8; ++i)
      bytes += record_bytes(new_member_record(i == 7 ? "ANN" : "M" + std::to_string(i), 10, 3));
    testing::write_bytes(scratch.file("VORNAXIL.DAT"), bytes);
    testing::write_bytes(scratch.file("VORNAXIL.CFG"), "RATIO=3\r\n");
    std::filesystem::create_directory(scratch.file("OUT"));
    std::filesystem::remove(scratch.file("OUT/count"));
  }
  int run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {bin("bracklen")};
    argv.insert(argv.end(), args.begin(), args.end());
    Node node(scratch.path(), argv, child_env(env), "", scratch.file("OUT/output"));
    const int status = node.wait();
    output = node.output();
    return status;
  }
  std::vector<std::string> shim(long at, const std::string& count) {
    return {"LD_PRELOAD=" + fault_shim(), "QUORVANE_FAULT_MODE=stop",
            "QUORVANE_FAULT_AT=" + std::to_string(at), "QUORVANE_FAULT_COUNT=" + count,
            "QUORVANE_FAULT_LOG=" + count + ".log"};
  }
  // Kills `bracklen set ANN level=77` just before its in-place write of the record.
  void kill_a_set() {
    testing::ScratchDir clean;
    for (const char* f : {"VORNAXIL.DAT", "VORNAXIL.CFG"})
      testing::write_bytes(clean.file(f), testing::read_bytes(scratch.file(f)));
    std::vector<std::string> argv = {bin("bracklen"), "set", "ANN", "level=77"};
    const std::string count = clean.file("count");
    Node traced(clean.path(), argv, child_env(shim(0, count)), "", clean.file("output"));
    ASSERT_EQ(traced.wait(), 0);
    const long at = last_member_file_write(testing::read_bytes(count + ".log"));
    ASSERT_GT(at, 0) << testing::read_bytes(count + ".log");
    ASSERT_EQ(run({"set", "ANN", "level=77"}, shim(at, scratch.file("OUT/count"))), 128 + 9)
        << output;
    ASSERT_TRUE(std::filesystem::exists(scratch.file("VORNAXIL.DAT.JNL")));
  }

  testing::ScratchDir scratch;
  std::string output;
};

TEST_F(KilledSet, EveryReaderSeesTheRecordTheJournalHolds) {
  const struct {
    std::vector<std::string> args;
    const char* shows;
  } readers[] = {
      {{"show", "ANN"}, "security level       77\n"},
      {{"list", "--level", "77"}, "\n7\tANN\t77\t"},
      {{"export"}, "\n7,\"ANN"},
  };
  for (const auto& r : readers) {
    lay_out();
    kill_a_set();
    ASSERT_EQ(run(r.args), 0) << output;
    EXPECT_NE(output.find(r.shows), std::string::npos) << r.args.front() << ": " << output;
  }
}

TEST_F(KilledSet, AnExportAndAReplaceCarryTheRecordTheJournalHolds) {
  kill_a_set();
  ASSERT_EQ(run({"export"}), 0) << output;
  testing::write_bytes(scratch.file("members.csv"), output);
  ASSERT_EQ(run({"import", "--replace", "members.csv"}), 0) << output;
  const std::string bytes = testing::read_bytes(scratch.file("VORNAXIL.DAT"));
  EXPECT_EQ(
      decode_record(reinterpret_cast<const unsigned char*>(bytes.data()) + 6 * kMemberRecordLength)
          .security_level,
      77);
}

}  // namespace
}  // namespace quorvane::stress
