// A board for the stress tests: a data directory with a member file of fixed slots, the
// old-member list, removal list, download queue, daily limits table and caller log, and
// nodes that run build/bin/vornaxil (or rebuild) as child processes that can be waited for
// or killed. The checks read the files back and compare them with what must be there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/member_record.h"
#include "tests/support/test_support.h"

namespace quorvane::stress {

// QUORVANE_STRESS=long gives the long forms.
bool long_form();
// The seed of this run's random choices: QUORVANE_STRESS_SEED or the clock; printed so that
// a failure can be replayed.
std::uint32_t seed(const char* test_name);

std::string bin(const std::string& program);  // build/bin/<program>
std::string fault_shim();                     // the failing-I/O shim

// The environment every child gets: sanitizer options that tolerate preloading.
std::vector<std::string> child_env(std::vector<std::string> extra = {});

// Where a child runs. A two-machine run (QUORVANE_STRESS_MACHINE_B names a process of the
// second machine) starts machine B's children in that process's pid, mount and host-name
// namespaces, where B's own mount of the shared volume stands at the board's path.
enum class Machine { kA, kB };
// B for even nodes in a two-machine run, so that each machine has half the nodes; else A.
Machine machine_of_node(int node);
// The second machine's process, or 0 when this is a one-machine run.
pid_t machine_b();

// A child process in `dir`: stdin from `keys`, stdout and stderr into `output_path`.
class Node {
 public:
  Node(const std::string& dir, const std::vector<std::string>& argv,
       const std::vector<std::string>& env, const std::string& keys, const std::string& output_path,
       Machine machine = Machine::kA);
  Node(Node&& other) noexcept;
  Node(const Node&) = delete;
  ~Node();
  pid_t pid() const { return pid_; }
  void kill_now();
  // The exit status, 128 + signal for a killed child.
  int wait();
  // The output so far (after wait: all of it).
  std::string output() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string output_path_;
};

// The door lines of a local call (32 lines).
std::vector<std::string> door_lines(const std::string& host_dir, long long user,
                                    const std::string& name, int level);

struct Member {
  std::string name;
  int level = 0;
};

class StressBoard {
 public:
  StressBoard();
  const std::string& dir() const { return scratch_.path(); }
  std::string path(const std::string& name) const { return scratch_.file(name); }
  std::string host_dir() const { return path("HOST") + "/"; }
  std::string read(const std::string& name) const { return testing::read_bytes(path(name)); }
  void write(const std::string& name, const std::string& bytes) const {
    testing::write_bytes(path(name), bytes);
  }
  void append(const std::string& name, const std::string& bytes) const;

  // Writes the door file DOOR<node>.SYS for `m` in slot `slot` (record number) and starts
  // the call. Keys "R1Q" remove the first queued file and quit the menu.
  Node start_call(int node, int slot, const Member& m, const std::string& keys,
                  const std::vector<std::string>& extra_env = {}) const;
  std::vector<std::string> door_file(int node) const;  // lines as left by the call

  MemberRecord member(std::uint64_t n) const;
  std::uint64_t member_file_size() const { return read("VORNAXIL.DAT").size(); }

  static const std::vector<int>& levels();  // the levels of the daily limits table

 private:
  testing::ScratchDir scratch_;
};

// Copies a StressBoard's host files (configuration, node record, daily limits) into `dir`.
void copy_stress_board_into(const std::string& dir);
// REBUILD's board: Ann stays, Carol moves down over Bob (kept in the old-member list), John
// comes back from the list and Newbie is found nowhere.
void lay_out_rebuild_board(const std::string& dir);

// Lines of a file (CR LF or LF ends); "" when missing.
std::vector<std::string> lines_of(const std::string& bytes);
// Counts of each line.
std::map<std::string, int> line_counts(const std::vector<std::string>& lines);
// Names (trimmed first field) of the old-member list's lines, with counts.
std::map<std::string, int> old_list_names(const std::string& bytes);
// Names of the member file's "99" records, with counts.
std::map<std::string, int> member_file_names(const std::string& bytes);

// Every shared text file whole: ends with CR LF (or is empty), no bare CR or LF inside.
std::string whole_lines_problem(const std::string& name, const std::string& bytes);
// DAILYLMT.DAT: each level of the table once, every line with its 11 fields.
std::string daily_limits_problem(const std::string& bytes);
// CALLERS.TMP: every line eight blanks and then a known event text.
std::string caller_log_problem(const std::string& bytes);
// Temporaries left in a directory (".NAME.PID.HEX.tmp" or "*.RCT.*").
std::vector<std::string> temporaries_in(const std::string& dir);

}  // namespace quorvane::stress
