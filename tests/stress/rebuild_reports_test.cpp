// REBUILD's reports on a full disk: when an append to VORNAXIL.CHK or USERBACK.CHK (or its
// flush) fails, the member file has not been replaced, so no member who got a default
// record or came back from the old-member list goes unlisted.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/member_record.h"
#include "tests/stress/stress_board.h"

namespace quorvane::stress {
namespace {

void lay_out(const std::string& dir) {
  auto host = [](const std::string& name) {
    std::string r(315, '\0');
    r[0] = static_cast<char>(name.size());
    r.replace(1, name.size(), name);
    r[114] = 10;
    return r;
  };
  testing::write_bytes(dir + "/SFUSERS.DAT",
                       host("ANN") + host("CAROL") + host("JOHN SMITH") + host("NEWBIE"));
  std::string members;
  for (const char* name : {"ANN", "BOB", "CAROL"}) {
    const RecordBytes b = encode_record(new_member_record(name, 10, 3));
    members.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  testing::write_bytes(dir + "/VORNAXIL.DAT", members);
  testing::write_bytes(dir + "/VORNAXIL.OLD", "JOHN SMITH,40,1,5\r\n");
  testing::write_bytes(dir + "/VORNAXIL.CFG", "RATIO=3\r\n");
}

// The shim's log of a run without faults: one line per operation.
std::vector<std::string> operation_log() {
  testing::ScratchDir dir;
  std::filesystem::create_directory(dir.file("OUT"));
  lay_out(dir.path());
  const std::string log = dir.file("OUT/log");
  Node node(
      dir.path(), {bin("rebuild")},
      child_env({"LD_PRELOAD=" + fault_shim(), "QUORVANE_FAULT_AT=0", "QUORVANE_FAULT_LOG=" + log}),
      "", dir.file("OUT/screen"));
  EXPECT_EQ(node.wait(), 0) << node.output();
  std::vector<std::string> lines;
  std::istringstream in(testing::read_bytes(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool names_report(const std::string& line) {
  return line.find("VORNAXIL.CHK") != std::string::npos ||
         line.find("USERBACK.CHK") != std::string::npos;
}

// The operations of a run without faults that write, flush or put in place a report (the
// directory's flush after its rename too), after the header block every run writes first.
std::vector<long> report_operations() {
  std::vector<long> ops;
  bool header = true, after_rename = false;
  for (const std::string& line : operation_log()) {
    const bool report = names_report(line) || after_rename;
    after_rename = names_report(line) && line.find(" rename ") != std::string::npos;
    if (!report) continue;
    if (header) {
      header = !(line.find(" fsync ") != std::string::npos && !names_report(line));
      continue;
    }
    ops.push_back(std::stol(line));
  }
  return ops;
}

TEST(RebuildReports, AFailingReportLeavesTheMemberFileAsItWas) {
  const std::vector<long> ops = report_operations();
  ASSERT_GE(ops.size(), 2u);  // each report: its append (and its flush)
  for (const long at : ops) {
    SCOPED_TRACE("operation " + std::to_string(at));
    testing::ScratchDir dir;
    std::filesystem::create_directory(dir.file("OUT"));
    lay_out(dir.path());
    const std::string before = testing::read_bytes(dir.file("VORNAXIL.DAT"));
    Node node(dir.path(), {bin("rebuild")},
              child_env({"LD_PRELOAD=" + fault_shim(), "QUORVANE_FAULT_AT=" + std::to_string(at),
                         "QUORVANE_FAULT_ERRNO=ENOSPC"}),
              "", dir.file("OUT/screen"));
    EXPECT_EQ(node.wait(), 1) << node.output();
    EXPECT_EQ(testing::read_bytes(dir.file("VORNAXIL.DAT")), before);
    EXPECT_NE(testing::read_bytes(dir.file("VORNAXIL.OLD")).find("JOHN SMITH"), std::string::npos);
  }
}

// A kill can land between the pages of a large write: each write of a report (the header
// block included) is cut after half its bytes by a kill. Each report is then as before the
// run or holds the whole block, so it ends in a whole line, and the next run's blocks follow
// in whole lines too.
TEST(RebuildReports, AKillInsideAReportWriteLeavesNoPartOfItsBlock) {
  std::vector<long> writes;
  for (const std::string& line : operation_log()) {
    if (names_report(line) && line.find(" write ") != std::string::npos)
      writes.push_back(std::stol(line));
  }
  ASSERT_GE(writes.size(), 3u);  // the header, the not-found lines, the restored lines
  for (const long at : writes) {
    SCOPED_TRACE("write " + std::to_string(at));
    testing::ScratchDir dir;
    std::filesystem::create_directory(dir.file("OUT"));
    lay_out(dir.path());
    // A report from earlier runs, its end near a page boundary, as a long-kept one's may be.
    const std::string earlier = std::string(4090, 'x') + "\r\n";
    testing::write_bytes(dir.file("VORNAXIL.CHK"), earlier);
    Node torn(dir.path(), {bin("rebuild")},
              child_env({"LD_PRELOAD=" + fault_shim(), "QUORVANE_FAULT_AT=" + std::to_string(at),
                         "QUORVANE_FAULT_MODE=tear"}),
              "", dir.file("OUT/screen"));
    EXPECT_EQ(torn.wait(), 128 + SIGKILL) << torn.output();
    for (const char* report : {"VORNAXIL.CHK", "USERBACK.CHK"})
      EXPECT_EQ(whole_lines_problem(report, testing::read_bytes(dir.file(report))), "");
    EXPECT_EQ(testing::read_bytes(dir.file("VORNAXIL.CHK")).rfind(earlier, 0), 0u);
    Node next(dir.path(), {bin("rebuild")}, child_env({}), "", dir.file("OUT/next"));
    EXPECT_EQ(next.wait(), 0) << next.output();
    for (const char* report : {"VORNAXIL.CHK", "USERBACK.CHK"})
      EXPECT_EQ(whole_lines_problem(report, testing::read_bytes(dir.file(report))), "");
  }
}

}  // namespace
}  // namespace quorvane::stress
