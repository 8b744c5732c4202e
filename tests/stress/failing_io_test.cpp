// Failing I/O: one call and one REBUILD run, with the N-th write, flush, truncation, rename,
// link or removal of a file failing with EIO or ENOSPC, for every N the run makes. The program must
// end with one error line and status 1, and leave every file as it stood between two of its
// operations: as before a rewrite or as after it, never half-written.
//
// The states a file may be left in are taken from runs killed just before each operation
// (the shim's stop mode), plus the state at the end of a run without faults.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "common/member_record.h"
#include "common/old_member_list.h"
#include "tests/stress/stress_board.h"

namespace quorvane::stress {
namespace {

const std::string kFakeTime = testing::faketime_library();

// The files of a board by path below its directory; the run's own outputs, lock files,
// error file, the member file's journal, temporaries, the register of recovery files' owners and
// the second names that keep a list's inode are left out, and so are a recovery file's owner and
// the inode on its first line.
using Snapshot = std::map<std::string, std::string>;

bool left_out(const std::string& rel) {
  const std::string name = std::filesystem::path(rel).filename().string();
  return rel.rfind("OUT/", 0) == 0 || name == "VORNAXIL.ERR" ||
         (name.size() > 4 && name.compare(name.size() - 4, 4, ".LCK") == 0) ||
         (name.size() > 4 && name.compare(name.size() - 4, 4, ".JNL") == 0) ||
         (name[0] == '.' && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) ||
         name.find(".RCT.") != std::string::npos || name.find(".INO.") != std::string::npos ||
         (name.size() > 4 && name.compare(name.size() - 4, 4, ".RCI") == 0);
}

// A recovery file or a list's second name (both left as a killed call leaves them) named
// without its process.
std::string normalised(const std::string& rel) {
  for (const char* part : {".RCV.", ".INO."}) {
    const std::size_t at = rel.find(part);
    if (at != std::string::npos) return rel.substr(0, at) + part + "*";
  }
  return rel;
}

Snapshot snapshot(const std::string& root) {
  Snapshot files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(e.path(), root).string();
    if (left_out(rel)) continue;
    std::string& bytes = files[normalised(rel)];
    std::string read = testing::read_bytes(e.path().string());
    // A recovery file's first line names the list's inode of the run: its lines are compared.
    if (normalised(rel) != rel)
      read.erase(0, read.find("\r\n") == std::string::npos ? read.size() : read.find("\r\n") + 2);
    bytes += read;
  }
  return files;
}

std::vector<std::string> all_temporaries(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_directory() && e.path().parent_path().string() != root) continue;
    const std::string dir = e.is_directory() ? e.path().string() : root;
    for (std::string& t : temporaries_in(dir)) found.push_back(dir + "/" + t);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

constexpr const char* kAbsent = "\x01<absent>";

// What a scenario gives the test: a fresh board in `dir`, and the run on it.
struct Scenario {
  std::function<void(const std::string& dir)> lay_out;
  std::function<Node(const std::string& dir, const std::vector<std::string>& env)> start;
};

struct Figures {
  std::string operation_log;  // the run without faults: one line per operation
  long operations = 0;
  long failures_tried = 0;
};

std::vector<std::string> fault_env(const std::string& count_path, long at, const char* mode,
                                   const char* err) {
  return child_env(
      {"LD_PRELOAD=" + fault_shim() + ":" + kFakeTime, "FAKETIME=2026-12-22 10:30:00",
       "FAKETIME_DONT_FAKE_MONOTONIC=1", "QUORVANE_FAULT_COUNT=" + count_path,
       "QUORVANE_FAULT_AT=" + std::to_string(at), std::string("QUORVANE_FAULT_MODE=") + mode,
       std::string("QUORVANE_FAULT_ERRNO=") + err, "QUORVANE_FAULT_LOG=" + count_path + ".log"});
}

// What is wrong with a run one of whose operations failed (nothing: ""): its exit status and
// error line, and any file in a state no run without the fault left it in.
std::string problem_of(int status, const std::string& output, const std::string& error_file,
                       const Snapshot& files, const std::vector<std::string>& temporaries,
                       bool keeper_removal, const std::set<std::string>& names,
                       const std::map<std::string, std::set<std::string>>& allowed) {
  std::string problem;
  const std::size_t first_end = error_file.find("\r\n");
  if (keeper_removal) {
    if (status != 0) problem += "exit status " + std::to_string(status) + "; ";
    if (!error_file.empty()) problem += "VORNAXIL.ERR holds \"" + error_file + "\"; ";
  } else {
    if (status != 1) problem += "exit status " + std::to_string(status) + "; ";
    if (error_file.empty() || first_end != error_file.size() - 2) {
      problem += "VORNAXIL.ERR holds \"" + error_file + "\"; ";
    } else if (output.find(error_file.substr(0, first_end)) == std::string::npos) {
      problem += "the error line is not on the screen; ";
    }
  }
  for (const auto& [name, bytes] : files) {
    const bool left_keeper = keeper_removal && name.find(".INO.") != std::string::npos;
    if (!names.count(name) && !left_keeper) problem += name + " appeared; ";
  }
  for (const std::string& name : names) {
    const auto it = files.find(name);
    const std::string state = it == files.end() ? std::string(kAbsent) : it->second;
    const auto states = allowed.find(name);
    if (states == allowed.end() || !states->second.count(state))
      problem += name + " is in no state of the run; ";
  }
  for (const std::string& t : temporaries) problem += "temporary " + t + " left; ";
  return problem;
}

// One run of the scenario with operation `at` acted on as `mode` says (0: none): its exit
// status, and the files, screen, error file and temporaries it left.
using RunOnce = std::function<int(long at, const char* mode, const char* err, Snapshot& after,
                                  std::string& output, std::string& error_file,
                                  std::vector<std::string>& temporaries)>;

// The states a file may be left in: before the run, after it, and as a kill just before each of
// its `total` operations leaves it; `names` gets the name of every file in any of them.
std::map<std::string, std::set<std::string>> allowed_states(const Snapshot& before,
                                                            const Snapshot& after, long total,
                                                            const RunOnce& run_once,
                                                            std::set<std::string>& names) {
  for (const auto& [n, b] : before) names.insert(n);
  for (const auto& [n, b] : after) names.insert(n);
  std::vector<Snapshot> stops;
  Snapshot s;
  std::string output, error_file;
  std::vector<std::string> temps;
  for (long at = 1; at <= total; ++at) {
    run_once(at, "stop", "EIO", s, output, error_file, temps);
    for (const auto& [n, b] : s) names.insert(n);
    stops.push_back(s);
  }
  std::map<std::string, std::set<std::string>> allowed;
  auto allow = [&](const Snapshot& snapshot) {
    for (const std::string& name : names) {
      const auto it = snapshot.find(name);
      allowed[name].insert(it == snapshot.end() ? std::string(kAbsent) : it->second);
    }
  };
  allow(before);
  allow(after);
  for (const Snapshot& stop : stops) allow(stop);
  return allowed;
}

// Runs the scenario clean, then stopped before each operation, then failing at each.
Figures every_failure(const Scenario& scenario, const char* what) {
  Figures figures;
  std::string& operation_log = figures.operation_log;
  const RunOnce run_once = [&](long at, const char* mode, const char* err, Snapshot& after,
                               std::string& output, std::string& error_file,
                               std::vector<std::string>& temporaries) {
    testing::ScratchDir dir;
    std::filesystem::create_directory(dir.file("OUT"));
    scenario.lay_out(dir.path());
    const std::string count = dir.file("OUT/count");
    Node node = scenario.start(dir.path(), fault_env(count, at, mode, err));
    const int status = node.wait();
    output = node.output();
    after = snapshot(dir.path());
    error_file = testing::read_bytes(dir.file("VORNAXIL.ERR"));
    temporaries = all_temporaries(dir.path());
    const std::string counted = testing::read_bytes(count);
    if (at == 0) operation_log = testing::read_bytes(count + ".log");
    figures.operations = std::max(figures.operations, counted.empty() ? 0 : std::stol(counted));
    return status;
  };

  // Before, and after a run without faults.
  Snapshot before, after, s;
  std::string output, error_file;
  std::vector<std::string> temps;
  {
    testing::ScratchDir dir;
    std::filesystem::create_directory(dir.file("OUT"));
    scenario.lay_out(dir.path());
    before = snapshot(dir.path());
  }
  EXPECT_EQ(run_once(0, "fail", "EIO", after, output, error_file, temps), 0) << output;
  EXPECT_EQ(error_file, "");
  const long total = figures.operations;
  EXPECT_GT(total, 10) << "the shim saw too few operations";
  std::set<std::string> names;
  const auto allowed = allowed_states(before, after, total, run_once, names);

  const std::vector<std::string> operations = lines_of(operation_log);
  for (long at = 1; at <= total; ++at) {
    const std::string operation = at <= static_cast<long>(operations.size())
                                      ? operations[static_cast<std::size_t>(at - 1)]
                                      : "?";
    struct Fault {
      const char* mode;
      const char* err;
    };
    const bool is_write = operation.find(" write") != std::string::npos ||
                          operation.find(" pwrite") != std::string::npos;
    // An inode keeper that cannot be removed costs nothing: the next run removes a dead
    // process's keepers. The run goes on as without the fault.
    const bool keeper_removal = operation.find(" unlink") != std::string::npos &&
                                operation.find(".INO.") != std::string::npos;
    for (const Fault fault :
         {Fault{"fail", "EIO"}, Fault{"fail", "ENOSPC"}, Fault{"short", "ENOSPC"}}) {
      const char* err = fault.err;
      if (std::string(fault.mode) == "short" && !is_write) continue;
      ++figures.failures_tried;
      const int status = run_once(at, fault.mode, err, s, output, error_file, temps);
      const std::string problem =
          problem_of(status, output, error_file, s, temps, keeper_removal, names, allowed);
      if (problem.empty()) continue;
      ADD_FAILURE() << what << ": operation " << at << " of " << total << " (" << operation
                    << ") failing (" << fault.mode << ") with " << err << ": " << problem
                    << "\nscreen:\n"
                    << output;
    }
  }
  figures.operations = total;
  if (::testing::Test::HasFailure())
    std::cout << "operations of the run without faults:\n" << operation_log;
  return figures;
}

// One call by Ann, whose slot holds Bob (displaced into the old-member list) and who comes back
// from that list; she has removal lines and three queued files, of which she removes one.
Scenario call_scenario() {
  Scenario s;
  s.lay_out = [](const std::string& dir) {
    copy_stress_board_into(dir);
    MemberRecord bob = new_member_record("BOB", 20, 3);
    MemberRecord carol = new_member_record("CAROL", 30, 4);
    MemberRecord ann = new_member_record("ANN", 10, 5);
    ann.expire_date = 20270101;
    std::string bytes;
    for (const MemberRecord* r : {&bob, &carol}) {
      const RecordBytes b = encode_record(*r);
      bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    testing::write_bytes(dir + "/VORNAXIL.DAT", bytes);
    testing::write_bytes(dir + "/VORNAXIL.OLD", "DAVE,10\r\n" + old_member_line(ann) + "\r\n");
    testing::write_bytes(dir + "/VORNAXIL.RMV", "ANN:2:100:bad files\r\nBOB:1:1:\r\nann:1:5:\r\n");
    testing::write_bytes(dir + "/VORNAXIL.SND",
                         "ANN|/F/ONE.ZIP|FIRST|N|\r\nBOB|/F/B.ZIP|FOR BOB|N|\r\n"
                         "ANN|/F/TWO.ZIP|SECOND|N|\r\nANN|/F/THREE.ZIP|THIRD|N|\r\n");
    std::string door;
    for (const std::string& line : door_lines("HOST/", 0, "ANN", 10)) door += line + "\r\n";
    testing::write_bytes(dir + "/DOOR1.SYS", door);
  };
  s.start = [](const std::string& dir, const std::vector<std::string>& env) {
    return Node(dir, {bin("vornaxil"), "DOOR1.SYS"}, env, "R1Q", dir + "/OUT/screen");
  };
  return s;
}

// One call by Carol, whose record lies in another slot and is moved into hers; the daily
// limits table is in the keyword layout; she has removal lines and nothing queued.
Scenario moving_call_scenario() {
  Scenario s = call_scenario();
  const auto base = s.lay_out;
  s.lay_out = [base](const std::string& dir) {
    base(dir);
    std::string bytes;
    for (const MemberRecord& r :
         {emptied_record(), new_member_record("BOB", 20, 3), new_member_record("CAROL", 30, 4)}) {
      const RecordBytes b = encode_record(r);
      bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    testing::write_bytes(dir + "/VORNAXIL.DAT", bytes);
    testing::write_bytes(dir + "/HOST/DAILYLMT.DAT",
                         "MPC limits\r\n10,DLPD=3,KB=1000,VWR=1,VER=2\r\n"
                         "30,DLPD=10,KB=5000,X=Y\r\n");
    testing::write_bytes(dir + "/VORNAXIL.RMV", "CAROL:1:100:\r\nBOB:1:1:\r\n");
    std::string door;
    for (const std::string& line : door_lines("HOST/", 0, "CAROL", 30)) door += line + "\r\n";
    testing::write_bytes(dir + "/DOOR1.SYS", door);
  };
  s.start = [](const std::string& dir, const std::vector<std::string>& env) {
    return Node(dir, {bin("vornaxil"), "DOOR1.SYS"}, env, "\r", dir + "/OUT/screen");
  };
  return s;
}

// REBUILD on lay_out_rebuild_board's board.
Scenario rebuild_scenario() {
  Scenario s;
  s.lay_out = lay_out_rebuild_board;
  s.start = [](const std::string& dir, const std::vector<std::string>& env) {
    return Node(dir, {bin("rebuild")}, env, "", dir + "/OUT/screen");
  };
  return s;
}

TEST(FailingIo, EveryOperationOfACallFails) {
  const Figures f = every_failure(call_scenario(), "call");
  std::cout << "call: operations " << f.operations << ", failures tried " << f.failures_tried
            << std::endl;
}

TEST(FailingIo, EveryOperationOfACallThatMovesARecordFails) {
  const Figures f = every_failure(moving_call_scenario(), "moving call");
  std::cout << "moving call: operations " << f.operations << ", failures tried " << f.failures_tried
            << std::endl;
}

TEST(FailingIo, EveryOperationOfARebuildRunFails) {
  const Figures f = every_failure(rebuild_scenario(), "rebuild");
  std::cout << "rebuild: operations " << f.operations << ", failures tried " << f.failures_tried
            << std::endl;
}

}  // namespace
}  // namespace quorvane::stress
