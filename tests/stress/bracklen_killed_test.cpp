// bracklen after a write killed between its journal entry and the record's write in place (a
// power cut there leaves the same files): every reader replays the journal first, so no
// command shows, exports or makes permanent the record as it stood before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // Kills `bracklen set ANN <change>` just before its in-place write of the record.
  void kill_a_set(const std::string& change = "level=77") {
    testing::ScratchDir clean;
    for (const char* f : {"VORNAXIL.DAT", "VORNAXIL.CFG"})
      testing::write_bytes(clean.file(f), testing::read_bytes(scratch.file(f)));
    std::vector<std::string> argv = {bin("bracklen"), "set", "ANN", change};
    const std::string count = clean.file("count");
    Node traced(clean.path(), argv, child_env(shim(0, count)), "", clean.file("output"));
    ASSERT_EQ(traced.wait(), 0);
    const long at = last_member_file_write(testing::read_bytes(count + ".log"));
    ASSERT_GT(at, 0) << testing::read_bytes(count + ".log");
    ASSERT_EQ(run({"set", "ANN", change}, shim(at, scratch.file("OUT/count"))), 128 + 9) << output;
    ASSERT_TRUE(std::filesystem::exists(scratch.file("VORNAXIL.DAT.JNL")));
  }

  // Runs bracklen as `account`, which may read the board but not write it; its output lands
  // in `out`, a directory of that account's.
  int run_as(const testing::OtherAccount& account, const std::vector<std::string>& args,
             const testing::ScratchDir& out) {
    std::vector<std::string> argv = {bin("bracklen")};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::vector<std::string> env = child_env();
    const std::string output_file = out.file("output");
    const int status = account.run_as([&] {
      const int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || chdir(scratch.path().c_str()) != 0) return 125;
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> a, e;
      for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      e.push_back(nullptr);
      execve(a[0], a.data(), e.data());
      return 124;
    });
    output = testing::read_bytes(output_file);
    return status;
  }

  testing::ScratchDir scratch;
  std::string output;
};

// What each reader shows of ANN once a set of it was killed with its journal entry made.
struct Reader {
  const char* change;
  std::vector<std::string> args;
  const char* shows;
};
const Reader kReaders[] = {
    {"level=77", {"show", "ANN"}, "security level       77\n"},
    {"level=77", {"list", "--level", "77"}, "\n7\tANN\t77\t"},
    {"level=77", {"export"}, "\n7,\"ANN                           \",77,"},
    {"status=7", {"check"}, "verification status 7 has no TYPE07 text"},
};

TEST_F(KilledSet, EveryReaderSeesTheRecordTheJournalHolds) {
  for (const Reader& r : kReaders) {
    lay_out();
    kill_a_set(r.change);
    ASSERT_EQ(run(r.args), 0) << output;
    EXPECT_NE(output.find(r.shows), std::string::npos) << r.args.front() << ": " << output;
  }
}

// An account that may only read the board takes no lock and may not replay: it reads the
// record as the entry makes it, and leaves the member file and the journal as they are.
TEST_F(KilledSet, AnAccountThatMayOnlyReadSeesTheRecordTheJournalHolds) {
  testing::OtherAccount reader;
  if (!reader.available()) GTEST_SKIP() << reader.why();
  if (const std::string why = reader.cannot_reach(QUORVANE_BIN_DIR); !why.empty())
    GTEST_SKIP() << why;
  testing::ScratchDir out;
  reader.give_tree(out.path());
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  for (const Reader& r : kReaders) {
    lay_out();
    kill_a_set(r.change);
    for (const char* f : {"VORNAXIL.DAT", "VORNAXIL.DAT.JNL", "VORNAXIL.CFG"})
      ASSERT_EQ(chmod(scratch.file(f).c_str(), 0644), 0);
    const std::string member_file = testing::read_bytes(scratch.file("VORNAXIL.DAT"));
    const std::string journal = testing::read_bytes(scratch.file("VORNAXIL.DAT.JNL"));
    ASSERT_EQ(run_as(reader, r.args, out), 0) << r.args.front() << ": " << output;
    EXPECT_NE(output.find(r.shows), std::string::npos) << r.args.front() << ": " << output;
    EXPECT_EQ(testing::read_bytes(scratch.file("VORNAXIL.DAT")), member_file);
    EXPECT_EQ(testing::read_bytes(scratch.file("VORNAXIL.DAT.JNL")), journal);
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
