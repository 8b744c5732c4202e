// REBUILD's reports on a full disk: when an append to VORNAXIL.CHK or USERBACK.CHK (or its
// flush) fails, the member file has not been replaced, so no member who got a default
// record or came back from the old-member list goes unlisted.
#include <gtest/gtest.h>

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

// The operations of a run without faults that write or flush a report, after its header.
std::vector<long> report_operations() {
  testing::ScratchDir dir;
  std::filesystem::create_directory(dir.file("OUT"));
  lay_out(dir.path());
  const std::string log = dir.file("OUT/log");
  Node node(
      dir.path(), {bin("rebuild")},
      child_env({"LD_PRELOAD=" + fault_shim(), "QUORVANE_FAULT_AT=0", "QUORVANE_FAULT_LOG=" + log}),
      "", dir.file("OUT/screen"));
  EXPECT_EQ(node.wait(), 0) << node.output();
  std::vector<long> ops;
  bool header = true;
  std::istringstream lines(testing::read_bytes(log));
  std::string line;
  while (std::getline(lines, line)) {
    const bool report = line.find("/VORNAXIL.CHK") != std::string::npos ||
                        line.find("/USERBACK.CHK") != std::string::npos;
    if (!report) continue;
    if (header && line.find("/VORNAXIL.CHK") != std::string::npos) {
      header = false;  // the block every run writes first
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

}  // namespace
}  // namespace quorvane::stress
