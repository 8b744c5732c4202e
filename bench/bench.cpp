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
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_kit.h"
#include "bench/floor_script.h"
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

// The host's user file: 315-byte records, name length at 0, name at 1, level at 114.
std::string host_users(std::size_t n) {
  std::string bytes(n * 315, '\0');
  for (std::size_t i = 1; i <= n; ++i) {
    std::string name = member_name(i);
    char* rec = bytes.data() + (i - 1) * 315;
    rec[0] = static_cast<char>(name.size());
    std::memcpy(rec + 1, fixed_field(name, 30).data(), 30);
    rec[114] = 20;
  }
  return bytes;
}

// The rebuild input: N members in the member file in reverse order, and N / 10 more host
// users found only in the old-member list; the host file lists all of them in order.
void make_rebuild_input(const std::string& dir, std::size_t n) {
  fs::create_directories(dir);
  const std::size_t hosts = n + n / 10;
  write_file(dir + "/SFUSERS.DAT", host_users(hosts));
  write_file(dir + "/VORNAXIL.CFG", "RATIO=3\r\n");
  write_file(dir + "/VORNAXIL.DFT", "20,3\r\n");
  std::string members, old;
  for (std::size_t k = 0; k < hosts; ++k) {
    std::size_t i = hosts - k;
    MemberRecord r = new_member_record(member_name(i), 20, 3);
    if (i % 11 == 0) {
      old += old_member_line(r) + "\r\n";
    } else {
      RecordBytes b = encode_record(r);
      members.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
  }
  write_file(dir + "/VORNAXIL.DAT", members);
  write_file(dir + "/VORNAXIL.OLD", old);
  std::error_code ec;
  fs::remove(dir + "/VORNAXIL.CHK", ec);
  fs::remove(dir + "/USERBACK.CHK", ec);
}

// The rebuild search as first written: for every host user a scan of the whole member
// file, then of the whole old-member list. Records are compared in memory (the files were
// read once), so this counts the algorithm's cost, not system calls.
double literal_rebuild_seconds(const std::string& dir) {
  double start = now_seconds();
  std::string users = read_file(dir + "/SFUSERS.DAT");
  std::string members = read_file(dir + "/VORNAXIL.DAT");
  std::vector<std::string> old = read_lines(dir + "/VORNAXIL.OLD");
  std::size_t n = users.size() / 315, m = members.size() / kMemberRecordLength;
  // Names are trimmed once up front; the search itself stays one pass per host user.
  std::vector<std::string> member_names, old_names;
  std::vector<bool> holds_member;
  for (std::size_t j = 0; j < m; ++j) {
    const char* rec = members.data() + j * kMemberRecordLength;
    member_names.push_back(trim_right(std::string_view(rec, 30)));
    holds_member.push_back(rec[60] == '9' && rec[61] == '9');
  }
  for (const std::string& line : old) old_names.push_back(old_member_name(trim_left(line)));
  std::size_t found = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char* u = users.data() + i * 315;
    std::string name =
        trim_right(std::string(u + 1, std::min<std::size_t>(30, static_cast<unsigned char>(u[0]))));
    bool hit = false;
    for (std::size_t j = 0; j < m && !hit; ++j) hit = holds_member[j] && member_names[j] == name;
    for (std::size_t j = 0; j < old_names.size() && !hit; ++j) hit = old_names[j] == name;
    found += hit;
  }
  if (found == 0) std::cerr << "literal rebuild found nobody\n";
  return now_seconds() - start;
}

}  // namespace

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

// The member editor's peak memory at 1,000,000 records, each command as a sysop runs it on a
// board of that size (an export of it for the imports), beside the goal of 64 MB.
std::vector<Row> editor_memory_rows(const std::string& bin, const std::string& root) {
  constexpr std::size_t kRecords = 1000000;
  const std::string dir = root + "/editor";
  fs::create_directories(dir);
  std::mt19937 rng(20261222);
  write_file(dir + "/VORNAXIL.DAT", member_file_bytes(kRecords, false, rng));
  write_file(dir + "/VORNAXIL.CFG", "RATIO=3\r\nTYPE00=New\r\nTYPE01=Member\r\n");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string peak_file = root + "/editor-peak";
  auto peak_mb = [&](const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> argv = {self, "--peak-of", peak_file, "--out", out, bin + "/bracklen"};
    argv.insert(argv.end(), args.begin(), args.end());
    run(dir, argv);
    return static_cast<double>(std::stol("0" + read_file(peak_file))) / 1024.0;
  };
  const struct {
    const char* command;
    std::vector<std::string> args;
    const char* out;  // standard output, in the board's directory
  } commands[] = {
      {"list", {"list"}, "/dev/null"},
      {"list --sort name", {"list", "--sort", "name"}, "/dev/null"},
      {"show (the last member)", {"show", member_name(kRecords)}, "/dev/null"},
      {"check", {"check"}, "/dev/null"},
      {"export (CSV)", {"export"}, "members.csv"},
      {"export --format json", {"export", "--format", "json"}, "members.json"},
      {"import of the CSV export", {"import", "members.csv"}, "/dev/null"},
      {"import of the JSON export", {"import", "members.json"}, "/dev/null"},
      {"import --replace of the CSV export", {"import", "--replace", "members.csv"}, "/dev/null"},
      {"set --where of the members of level 10 (about 11,000: the log grows as many lines)",
       {"set", "--where", "level=10", "ratio=4"},
       "/dev/null"},
      {"set of one member", {"set", member_name(kRecords), "level=77"}, "/dev/null"},
      {"import --replace --force of the CSV export (the file rewritten, a backup kept)",
       {"import", "--replace", "--force", "members.csv"},
       "/dev/null"},
      {"undo of that replace (the backup put back)", {"undo"}, "/dev/null"},
      {"undo of the set (the log read in parts)", {"undo"}, "/dev/null"},
  };
  std::vector<Row> rows;
  for (const auto& c : commands) {
    const std::string out = c.out[0] == '/' ? c.out : dir + "/" + c.out;
    const double mb = peak_mb(c.args, out);
    char measured[32];
    std::snprintf(measured, sizeof measured, "%.1f MB", mb);
    rows.push_back({std::string("bracklen ") + c.command + " at 1,000,000 records: peak memory",
                    measured, "the goal", "64 MB", ratio_text(mb, 64)});
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rows;
}

std::string rows_table(const std::vector<Row>& rows) {
  std::string out =
      "| figure | measured | reference | reference measured | ratio |\n|---|---|---|---|---|\n";
  for (const Row& r : rows) {
    out += "| " + r.figure + " | " + r.measured + " | " + r.reference + " | " +
           r.reference_measured + " | " + r.ratio + " |\n";
  }
  return out;
}

// Makes, in `dir`, the board of a figure's call in the state each timed run meets, so that a
// call can be profiled on it by hand: the small board's, or the search board's at `n` records.
int make_profile_board(const std::string& dir, std::size_t n) {
  std::mt19937 rng(20261222);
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

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--peak-of") return peak_of(argv[2], argv + 3);
  if (argc == 4 && std::string(argv[1]) == "--board")
    return make_profile_board(argv[2], std::stoul(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "--floor-script") {
    write_file(argv[3], bench::floor_script_from_trace(read_file(argv[2])));
    return 0;
  }
  if (argc == 3 && std::string(argv[2]) == "--editor-memory") {
    char tmpl[] = "/tmp/quorvane-bench-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    std::cout << rows_table(editor_memory_rows(fs::absolute(argv[1]).string(), root));
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
  }
  if (argc < 2) {
    std::cerr << "usage: quorvane_bench BIN_DIR [--quick | --editor-memory] | --board DIR "
                 "RECORDS\n";
    return 2;
  }
  const std::string bin = fs::absolute(argv[1]).string();
  const bool quick = argc > 2 && std::string(argv[2]) == "--quick";
  const int reps = quick ? 3 : 7;
  const int rounds = quick ? 5 : 61;
  // Every run on the CPU the benchmark starts on: a program woken from a flush on another
  // CPU, its caches cold, would otherwise fall on some runners' rounds and not on others'.
  const int cpu = sched_getcpu();
  cpu_set_t all_cpus;  // the crowd of nodes runs on all of them, as a board's nodes do
  sched_getaffinity(0, sizeof all_cpus, &all_cpus);
  cpu_set_t one;
  CPU_ZERO(&one);
  if (cpu >= 0) CPU_SET(cpu, &one);
  const bool pinned = cpu >= 0 && sched_setaffinity(0, sizeof one, &one) == 0;
  char tmpl[] = "/tmp/quorvane-bench-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  std::mt19937 rng(20261222);
  std::vector<Row> rows;
  std::ostringstream goals, scale;

  // The call: searching the whole member file, and on a small board.
  const std::vector<Measured> searches = measure_search_calls(root, bin, {65536, 100}, rounds, rng);
  const Measured& big = searches[0];
  const Measured& tiny = searches[1];
  const Measured small = measure_small_call(root, bin, rounds, rng);
  const Lifted lift = measure_vxlift(root, bin, quick ? 10000 : 100000, rounds);
  const std::string speed = speed_figures(root, bin, rounds, quick, rng, &all_cpus);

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
  goals << "| search part: (call at 65,536 - call at 100) / (`cat` - `true`) | " << fmt(search)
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
  lift_row(measure_vxlift(root, bin, quick ? 100000 : 1000000, quick ? 3 : 11));

  // CPU time of a call waiting 10 s at the closing prompt (the keyboard is a pipe).
  {
    std::string dir = root + "/small";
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
  }

  // Scale: the call's time should grow as the read of the file does, and by nothing more.
  scale
      << "| member records | call | floor | `cat` of the member file | call - `cat` | call / floor "
         "| call / `cat` |\n|---|---|---|---|---|---|---|\n";
  auto scale_row = [&](std::size_t n, const Measured& m) {
    scale << "| " << n << " | " << fmt(m.program) << " | " << floor_text(m) << " | " << fmt(m.cat)
          << " | " << fmt(m.program.median - m.cat.median) << " | "
          << fmt_ratio(m.program.median, m.floor.median) << " | "
          << fmt_ratio(m.program.median, m.cat.median) << " |\n";
  };
  scale_row(1000, measure_search_calls(root, bin, {1000}, rounds, rng)[0]);
  scale_row(65536, big);
  if (!quick) scale_row(1000000, measure_search_calls(root, bin, {1000000}, 7, rng)[0]);

  rows.push_back({"one local call on a small board (10 members)", fmt(small.program),
                  "starting and ending `true`", fmt(small.truth),
                  ratio_text(small.program.median, small.truth.median)});
  rows.push_back({"VXLIFT of a " + std::to_string(lift.records) + "-record 2.x file",
                  fmt(lift.m.program), "cp of the same file", fmt(lift.cp),
                  ratio_text(lift.m.program.median, lift.cp.median)});
  // 4, 5. REBUILD at three sizes beside the literal nested search; peak memory at the largest.
  {
    double literal_last = 0;
    std::size_t literal_last_n = 0;
    for (std::size_t n : {std::size_t{1000}, std::size_t{5000}, std::size_t{10000},
                          std::size_t{100000}, std::size_t{1000000}}) {
      if (quick && n >= 100000) break;
      std::string dir = root + "/rebuild" + std::to_string(n);
      auto setup = [&] { make_rebuild_input(dir, n); };
      int r = n >= 1000000 ? 1 : n >= 100000 ? 3 : reps;
      auto runs = repeat_runs(r, setup, [&] { return run(dir, {bin + "/rebuild"}); });
      Stats a = wall_stats(runs);
      std::string ref = "not run (would take over a minute)";
      std::string ratio = "-";
      // The literal search grows with the square of the size; run it where it ends in a minute.
      const double scale =
          literal_last_n ? static_cast<double>(n) / static_cast<double>(literal_last_n) : 1;
      if (literal_last * scale * scale < 60) {
        setup();
        std::vector<double> lit;
        for (int i = 0; i < (n >= 10000 ? 1 : 3); ++i) lit.push_back(literal_rebuild_seconds(dir));
        Stats b = stats(lit);
        literal_last = b.median;
        literal_last_n = n;
        ref = fmt(b);
        ratio = ratio_text(a.median, b.median);
      }
      rows.push_back(
          {"REBUILD, N = M = " + std::to_string(n) + " reversed, plus " + std::to_string(n / 10) +
               " users only in VORNAXIL.OLD",
           fmt(a),
           "literal O(N x M) search of the same files, in memory (no I/O, so a lower bound)", ref,
           ratio});
      if (n == 100000) {
        setup();
        const std::string peak_file = root + "/peak";
        run(dir, {fs::read_symlink("/proc/self/exe").string(), "--peak-of", peak_file,
                  bin + "/rebuild"});
        const long rss = std::stol("0" + read_file(peak_file));
        setup();
        double input_kb = static_cast<double>(fs::file_size(dir + "/SFUSERS.DAT") +
                                              fs::file_size(dir + "/VORNAXIL.DAT") +
                                              fs::file_size(dir + "/VORNAXIL.OLD")) /
                          1024.0;
        char a_text[64], b_text[64];
        std::snprintf(a_text, sizeof a_text, "%.1f MB", static_cast<double>(rss) / 1024.0);
        std::snprintf(b_text, sizeof b_text, "%.1f MB", input_kb / 1024.0);
        rows.push_back({"REBUILD peak memory at N = 100,000", a_text, "size of the files it reads",
                        b_text, ratio_text(static_cast<double>(rss), input_kb)});
      }
      std::error_code ec;
      fs::remove_all(dir, ec);  // the largest board's files are over 400 MB
    }
  }

  // 7. The daily limits write-back with 1,000 level lines, in process, beside one read.
  {
    std::string dir = root + "/limits";
    fs::create_directories(dir);
    std::string table = limits_table(1000);
    std::string path = dir + "/DAILYLMT.DAT";
    std::vector<double> wb, rd;
    for (int i = 0; i < reps * 3; ++i) {
      write_file(path, table);
      CallState state;
      state.door.line(DoorLine::kHostDirectory) = dir + "/";
      state.door.line(DoorLine::kSecurityLevel) = "500";
      state.limits = parse_daily_limits(split_lines(table), "500");
      state.limits.files_per_day = " 3";
      double t0 = now_seconds();
      write_back_daily_limits(state);
      wb.push_back(now_seconds() - t0);
      t0 = now_seconds();
      std::string back = read_file(path);
      rd.push_back(now_seconds() - t0);
      if (back.size() < table.size() / 2) std::cerr << "write-back lost the table\n";
    }
    Stats a = stats(wb), b = stats(rd);
    rows.push_back({"DAILYLMT.DAT write-back with 1,000 level lines", fmt(a),
                    "one read of the same file", fmt(b), ratio_text(a.median, b.median)});
  }

  const std::string editor_table = quick ? "" : rows_table(editor_memory_rows(bin, root));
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
      << goals.str() << "\n## A call at the disk's limit, in full directories, in a crowd\n\n"
      << speed << "\n## Scale: the call, caller in the last record\n\n"
      << scale.str() << "\n## The member editor at 1,000,000 records\n\n"
      << "Each command's peak resident set (`quorvane_bench BIN_DIR --editor-memory` prints "
      << "this table alone).\n\n"
      << (quick ? std::string("not run in a quick run\n") : editor_table)
      << "\n## Other figures\n\n"
      << "| figure | measured | reference | reference measured | ratio |\n|---|---|---|---|---|\n";
  for (const Row& r : rows) {
    out << "| " << r.figure << " | " << r.measured << " | " << r.reference << " | "
        << r.reference_measured << " | " << r.ratio << " |\n";
  }
  std::cout << out.str();
  if (!quick) write_file(std::string(QUORVANE_SOURCE_DIR) + "/bench/results.md", out.str());
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
