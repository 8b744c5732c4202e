// Prints one table of figures, each measured in the same run beside its reference, so a
// reader can judge the programs without trusting one absolute time on a shared machine.
// Usage: quorvane_bench BIN_DIR [--quick]. To profile a call by hand: quorvane_bench --board
// DIR RECORDS makes one figure's board, and --floor-script TRACE SCRIPT makes the floor's
// script of an strace of a program (traced as bench::kTracedCalls says). Every input is
// generated here from a fixed seed.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_kit.h"
#include "bench/floor_script.h"
#include "bench/other_figures.h"
#include "bench/speed_figures.h"
#include "common/member_file.h"
#include "common/member_record.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "door/call_state.h"
#include "door/daily_limits.h"
#include "platform/files.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::bench;

namespace {

// The search calls at these sizes, all in the same rounds, so that a difference between two
// sizes is not a change of the machine's load between them.
std::vector<Measured> measure_search_calls(const std::string& root, const std::string& bin,
                                           const std::vector<std::size_t>& sizes, int rounds,
                                           std::mt19937& rng) {
  std::vector<std::unique_ptr<SearchBoard>> boards;
  std::vector<Runner*> all;
  for (std::size_t n : sizes) {
    boards.push_back(std::make_unique<SearchBoard>(root, bin, n, rng));
    for (Runner* r : boards.back()->runners()) all.push_back(r);
  }
  interleave(rounds, all);
  std::vector<Measured> out;
  for (const auto& b : boards) out.push_back(b->measured());
  return out;
}

// A local call on a small board whose caller is found in their own slot.
Measured measure_small_call(const std::string& root, const std::string& bin, int rounds,
                            std::mt19937& rng) {
  const std::string dir = root + "/small-call";
  make_board(dir, limits_table(10));
  const std::string members = member_file_bytes(10, false, rng);
  auto setup = [&] {
    write_file(dir + "/VORNAXIL.DAT", members);
    write_door(dir, 4, member_name(5));
  };
  const std::vector<std::string> argv = {bin + "/vornaxil", "DOOR.SYS"};
  const std::vector<std::string> env = {"QUORVANE_LOCAL=none"};
  setup();
  run(dir, argv, env);
  Measured m;
  const std::string script = root + "/small-call.floor";
  setup();
  m.has_floor = trace_floor(dir, argv, env, script, &m.operations);
  Runner call{setup, [&] { return run(dir, argv, env); }, {}, {}};
  Runner floor{setup, [&] { return run(dir, {bin + "/quorvane_floor", script}); }, {}, {}};
  Runner truth{nullptr, [&] { return run(dir, {"true"}); }, {}, {}};
  std::vector<Runner*> all = {&call, &truth};
  if (m.has_floor) all.insert(all.begin() + 1, &floor);
  interleave(rounds, all);
  m.program = call.result();
  m.floor = m.has_floor ? floor.result() : no_stats();
  m.truth = truth.result();
  return m;
}

struct Lifted {
  Measured m;
  Stats durable_copy, cp;
  std::size_t records = 0;
};

// VXLIFT of a 2.x member file beside its floor, a durable copy of the same file (read,
// write, flush, rename, flush the directory) and a plain cp.
Lifted measure_vxlift(const std::string& root, const std::string& bin, std::size_t n, int rounds) {
  const std::string dir = root + "/vxlift";
  fs::create_directories(dir);
  std::string old(n * 81, ' ');
  for (std::size_t i = 0; i < n; ++i) {
    std::memcpy(old.data() + i * 81, fixed_field(member_name(i + 1), 30).data(), 30);
    old[i * 81 + 60] = '9';
    old[i * 81 + 61] = '9';
    old[i * 81 + 73] = 'N';
  }
  auto setup = [&] { write_file(dir + "/VORNAXIL.DAT", old); };
  const std::vector<std::string> argv = {bin + "/vxlift"};
  setup();
  run(dir, argv);
  Lifted l;
  l.records = n;
  const std::string script = root + "/vxlift.floor";
  const std::string copy_script = root + "/durable-copy.floor";
  setup();
  l.m.has_floor = trace_floor(dir, argv, {}, script, &l.m.operations);
  write_file(copy_script, bench::durable_copy_script("VORNAXIL.DAT", "COPY.DAT", old.size()));
  const std::string floor_bin = bin + "/quorvane_floor";
  Runner lift{setup, [&] { return run(dir, argv); }, {}, {}};
  Runner floor{setup, [&] { return run(dir, {floor_bin, script}); }, {}, {}};
  Runner copy{nullptr, [&] { return run(dir, {floor_bin, copy_script}); }, {}, {}};
  Runner cp{nullptr, [&] { return run(dir, {"cp", "VORNAXIL.DAT", "COPY.DAT"}); }, {}, {}};
  std::vector<Runner*> all = {&lift, &copy, &cp};
  if (l.m.has_floor) all.insert(all.begin() + 1, &floor);
  interleave(rounds, all);
  l.m.program = lift.result();
  l.m.floor = l.m.has_floor ? floor.result() : no_stats();
  l.durable_copy = copy.result();
  l.cp = cp.result();
  return l;
}

std::string fmt_ratio(double a, double b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2fx", b > 0 ? a / b : 0.0);
  return buf;
}

std::string floor_text(const Measured& m) {
  return m.has_floor ? fmt(m.floor) : "no strace: not measured";
}

}  // namespace

// `quorvane_bench --peak-of FILE PROGRAM ARGS...`: runs the program and writes its peak
// resident set in kilobytes to FILE. A child's peak counts the pages it shared with its parent
// before its exec, so the program is started from this small, freshly started process rather
// than from the benchmark, whose own buffers would be counted.
// With `--out PATH` before the program, its standard output goes to PATH.
int peak_of(const char* file, char** argv) {
  const char* out = nullptr;
  if (std::string(argv[0]) == "--out") {
    out = argv[1];
    argv += 2;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (out != nullptr) {
      const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
    }
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return 127;
  write_file(file, std::to_string(ru.ru_maxrss));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Makes, in `dir`, the board of a figure's call in the state each timed run meets, so that a
// call can be profiled on it by hand: the small board's, or the search board's at `n` records.
int make_profile_board(const std::string& dir, std::size_t n) {
  std::mt19937 rng(kSeed);
  make_board(dir, limits_table(n > 10 ? 100 : 10));
  std::string members = member_file_bytes(n, false, rng);
  std::string caller = member_name(5);
  std::size_t user = 4;
  if (n > 10) {
    caller = "LAST SLOT CALLER";
    user = 0;
    const RecordBytes cb = encode_record(new_member_record(caller, 20, 3));
    std::memcpy(members.data() + (n - 1) * kMemberRecordLength, cb.data(), cb.size());
  }
  write_file(dir + "/VORNAXIL.DAT", members);
  write_file(dir + "/VORNAXIL.OLD", "");
  write_door(dir, user, caller);
  return 0;
}

namespace {

// Every run on the CPU the benchmark starts on: a program woken from a flush on another
// CPU, its caches cold, would otherwise fall on some runners' rounds and not on others'.
// `all_cpus` gets the affinity it had, which the crowd of nodes runs on, as a board's do.
bool pin_to_one_cpu(cpu_set_t& all_cpus) {
  const int cpu = sched_getcpu();
  sched_getaffinity(0, sizeof all_cpus, &all_cpus);
  cpu_set_t one;
  CPU_ZERO(&one);
  if (cpu >= 0) CPU_SET(cpu, &one);
  return cpu >= 0 && sched_setaffinity(0, sizeof one, &one) == 0;
}

// Prints the table `make` makes in a scratch directory of its own, removed after.
int print_in_scratch_root(const std::function<std::string(const std::string&)>& make) {
  char tmpl[] = "/tmp/quorvane-bench-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  std::cout << make(root);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

// The tool modes beside the benchmark run, or nullopt when the command line asks for none.
std::optional<int> tool_mode(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--peak-of") return peak_of(argv[2], argv + 3);
  if (argc == 4 && std::string(argv[1]) == "--board")
    return make_profile_board(argv[2], std::stoul(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "--floor-script") {
    write_file(argv[3], bench::floor_script_from_trace(read_file(argv[2])));
    return 0;
  }
  if (argc == 3 && std::string(argv[2]) == "--editor-memory") {
    return print_in_scratch_root([&](const std::string& root) {
      return rows_table(editor_memory_rows(fs::absolute(argv[1]).string(), root));
    });
  }
  if (argc >= 3 && argc <= 4 && std::string(argv[2]) == "--flush-rows") {
    cpu_set_t all_cpus;
    pin_to_one_cpu(all_cpus);
    std::mt19937 rng{kSeed};
    return print_in_scratch_root([&](const std::string& root) {
      return flush_figures(root, fs::absolute(argv[1]).string(),
                           argc == 4 ? std::stoi(argv[3]) : 61, rng);
    });
  }
  if (argc < 2) {
    std::cerr << "usage: quorvane_bench BIN_DIR [--quick | --editor-memory | --flush-rows "
                 "[ROUNDS]] | --board DIR RECORDS\n";
    return 2;
  }
  return std::nullopt;
}

// One run of the benchmark: where the programs are, where the inputs go, how long it runs.
struct BenchRun {
  std::string bin, root;
  bool quick = false;
  int reps = 7, rounds = 61;
  std::mt19937 rng{kSeed};
};

// The goals table of the call and VXLIFT (VXLIFT measured again here at ten times the size).
std::string call_goals(const BenchRun& b, const Measured& big, const Measured& tiny,
                       const Measured& small, const Lifted& lift) {
  std::ostringstream goals;
  // Each ratio also in CPU time (user + system), which a flush's wait for the disk does not
  // enter: on a loaded machine the flushes' times vary far more than the work around them.
  goals << "| figure | program | floor | reference | ratio | ratio of CPU times | goal |\n"
        << "|---|---|---|---|---|---|---|\n";
  goals << "| local call, caller in the last of 65,536 records, / its floor | " << fmt(big.program)
        << " | " << floor_text(big) << " | - | " << fmt_ratio(big.program.median, big.floor.median)
        << " | " << fmt_ratio(big.program.cpu, big.floor.cpu) << " | at most 1.30x |\n";
  goals << "| the same call / `cat` of the member file | " << fmt(big.program) << " | "
        << floor_text(big) << " | `cat` " << fmt(big.cat) << " | "
        << fmt_ratio(big.program.median, big.cat.median) << " | "
        << fmt_ratio(big.program.cpu, big.cat.cpu) << " | at most 2.00x |\n";
  if (big.has_floor) {
    // What the flushes alone cost beside the read: no call that makes them is faster.
    goals << "| its floor alone / `cat` (the least a call with these flushes takes) | - | "
          << floor_text(big) << " | `cat` " << fmt(big.cat) << " | "
          << fmt_ratio(big.floor.median, big.cat.median) << " | "
          << fmt_ratio(big.floor.cpu, big.cat.cpu) << " | - |\n";
  }
  const double search = big.program.median - tiny.program.median;
  const double floor_search = big.floor.median - tiny.floor.median;
  const double read_part = big.cat.median - big.truth.median;
  goals << "| search part: (call at 65,536 - call at 101) / (`cat` - `true`) | " << fmt(search)
        << " | " << (big.has_floor ? fmt(floor_search) : "-") << " | " << fmt(read_part)
        << " (`cat` " << fmt(big.cat.median) << ", `true` " << fmt(big.truth.median) << ") | "
        << fmt_ratio(search, read_part) << " | "
        << fmt_ratio(big.program.cpu - tiny.program.cpu, big.cat.cpu - big.truth.cpu)
        << " | at most 1.50x |\n";
  goals << "| local call on a 10-member board / its floor | " << fmt(small.program) << " | "
        << floor_text(small) << " | `true` " << fmt(small.truth) << " | "
        << fmt_ratio(small.program.median, small.floor.median) << " | "
        << fmt_ratio(small.program.cpu, small.floor.cpu) << " | at most 1.30x |\n";
  auto lift_row = [&](const Lifted& l) {
    goals << "| VXLIFT of " << l.records << " records / a durable copy | " << fmt(l.m.program)
          << " | " << floor_text(l.m) << " | durable copy " << fmt(l.durable_copy) << " | "
          << fmt_ratio(l.m.program.median, l.durable_copy.median) << " | "
          << fmt_ratio(l.m.program.cpu, l.durable_copy.cpu) << " | at most 1.50x |\n";
  };
  lift_row(lift);
  lift_row(measure_vxlift(b.root, b.bin, b.quick ? 100000 : 1000000, b.quick ? 3 : 11));

  return goals.str();
}

// The goal row of the CPU a call takes while it waits 10 s at the closing prompt (the
// keyboard is a pipe).
std::string waiting_cpu_goal(BenchRun& b) {
  const std::string& bin = b.bin;
  const bool quick = b.quick;
  std::mt19937& rng = b.rng;
  std::ostringstream goals;
  std::string dir = b.root + "/small";
  make_board(dir, limits_table(10));
  const double wait = quick ? 3 : 10;
  std::vector<std::string> env;  // a local keyboard: the pipe on standard input
  auto setup = [&] {
    write_file(dir + "/VORNAXIL.DAT", member_file_bytes(10, false, rng));
    write_door(dir, 4, member_name(5));
  };
  auto call = repeat_runs(quick ? 1 : 3, setup, [&] {
    return run(dir, {bin + "/vornaxil", "DOOR.SYS"}, env, wait);
  });
  std::vector<double> cpu;
  for (const auto& s : call) cpu.push_back(s.cpu);
  Stats c = stats(cpu);
  char pct[64];
  std::snprintf(pct, sizeof pct, "%.3f %%", 100.0 * c.median / wait);
  goals << "| CPU while waiting " << wait << " s at \"< ENTER >\" | " << fmt(c)
        << " | - | the wall time waited | " << pct << " | - | under 0.5 % |\n";
  return goals.str();
}

// Scale: the call's time should grow as the read of the file does, and by nothing more.
std::string scale_table(BenchRun& b, const Measured& big) {
  std::ostringstream scale;
  scale
      << "| member records | call | floor | `cat` of the member file | call - `cat` | call / floor "
         "| call / `cat` |\n|---|---|---|---|---|---|---|\n";
  auto scale_row = [&](std::size_t n, const Measured& m) {
    scale << "| " << n << " | " << fmt(m.program) << " | " << floor_text(m) << " | " << fmt(m.cat)
          << " | " << fmt(m.program.median - m.cat.median) << " | "
          << fmt_ratio(m.program.median, m.floor.median) << " | "
          << fmt_ratio(m.program.median, m.cat.median) << " |\n";
  };
  scale_row(1000, measure_search_calls(b.root, b.bin, {1000}, b.rounds, b.rng)[0]);
  scale_row(65536, big);
  if (!b.quick) scale_row(1000000, measure_search_calls(b.root, b.bin, {1000000}, 7, b.rng)[0]);

  return scale.str();
}

// The results page: the goals, the speed figures, the scale, the editor's memory and the
// other figures.
std::string results_text(const BenchRun& b, bool pinned, const Measured& big, const Measured& small,
                         const Lifted& lift, const std::string& goals, const std::string& speed,
                         const std::string& scale, const std::string& editor_table,
                         const std::vector<Row>& rows) {
  const bool quick = b.quick;
  const int rounds = b.rounds;
  std::ostringstream out;
  std::time_t t = std::time(nullptr);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&t));
  out << "# Quorvane benchmarks\n\n"
      << "Measured " << date << " on "
      << (pinned ? "one CPU (every program started on it) of " : "")
      << std::thread::hardware_concurrency() << " cores" << (quick ? " (quick run)" : "")
      << ". Each time is the median of " << rounds
      << " rounds [first .. third quartile]; in every round the program, its floor and the "
      << "reference commands run in turn, so a change of the machine's load falls on all of "
      << "them. A floor (bench/floor.cpp, static) replays the reads, writes, flushes, renames "
      << "and unlinks of a trace of the program, in the same order, and nothing else (the call "
      << "at 65,536 records: " << big.operations
      << " operations; on the small board: " << small.operations
      << "; VXLIFT: " << lift.m.operations << "). Ratios are of medians."
      << "\n\n## The call and VXLIFT\n\n"
      << goals << "\n## A call at the disk's limit, in full directories, in a crowd\n\n"
      << speed << "\n## Scale: the call, caller in the last record\n\n"
      << scale << "\n## The member editor at 1,000,000 records\n\n"
      << "Each command's peak resident set (`quorvane_bench BIN_DIR --editor-memory` prints "
      << "this table alone).\n\n"
      << (quick ? std::string("not run in a quick run\n") : editor_table)
      << "\n## Other figures\n\n"
      << "| figure | measured | reference | reference measured | ratio |\n|---|---|---|---|---|\n";
  for (const Row& r : rows) {
    out << "| " << r.figure << " | " << r.measured << " | " << r.reference << " | "
        << r.reference_measured << " | " << r.ratio << " |\n";
  }
  return out.str();
}
}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = tool_mode(argc, argv)) return *status;
  BenchRun b;
  b.bin = fs::absolute(argv[1]).string();
  b.quick = argc > 2 && std::string(argv[2]) == "--quick";
  b.reps = b.quick ? 3 : 7;
  b.rounds = b.quick ? 5 : 61;
  cpu_set_t all_cpus;
  const bool pinned = pin_to_one_cpu(all_cpus);
  char tmpl[] = "/tmp/quorvane-bench-XXXXXX";
  b.root = mkdtemp(tmpl);

  // The call: searching the whole member file, and on a small board. The caller's last slot
  // lies inside one 512-byte sector on both boards (record 101 starts at byte 8,200; record
  // 100 would cross 8,192), so both calls make the same writes and flushes and their
  // difference is the search.
  const std::vector<Measured> searches =
      measure_search_calls(b.root, b.bin, {65536, 101}, b.rounds, b.rng);
  const Measured& big = searches[0];
  const Measured& tiny = searches[1];
  const Measured small = measure_small_call(b.root, b.bin, b.rounds, b.rng);
  const Lifted lift = measure_vxlift(b.root, b.bin, b.quick ? 10000 : 100000, b.rounds);
  const std::string speed = speed_figures(b.root, b.bin, b.rounds, b.quick, b.rng, &all_cpus);
  const std::string goals = call_goals(b, big, tiny, small, lift) + waiting_cpu_goal(b);
  const std::string scale = scale_table(b, big);

  std::vector<Row> rows;
  rows.push_back({"one local call on a small board (10 members)", fmt(small.program),
                  "starting and ending `true`", fmt(small.truth),
                  ratio_text(small.program.median, small.truth.median)});
  rows.push_back({"VXLIFT of a " + std::to_string(lift.records) + "-record 2.x file",
                  fmt(lift.m.program), "cp of the same file", fmt(lift.cp),
                  ratio_text(lift.m.program.median, lift.cp.median)});
  rebuild_rows(b.root, b.bin, b.quick, b.reps, rows);
  rows.push_back(daily_limits_row(b.root, b.reps));

  const std::string editor_table = b.quick ? "" : rows_table(editor_memory_rows(b.bin, b.root));
  const std::string out =
      results_text(b, pinned, big, small, lift, goals, speed, scale, editor_table, rows);
  std::cout << out;
  if (!b.quick) write_file(std::string(QUORVANE_SOURCE_DIR) + "/bench/results.md", out);
  std::error_code ec;
  fs::remove_all(b.root, ec);
  return 0;
}
