#include "bench/bench_calls.h"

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

#include "bench/floor_script.h"
#include "common/member_file.h"
#include "common/member_record.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "door/call_state.h"
#include "door/daily_limits.h"
#include "platform/files.h"

namespace quorvane::bench {

namespace fs = std::filesystem;

namespace {

// One program or command of a figure, timed in turn with the others of the same figure.
struct Runner {
  std::function<void()> setup;  // not timed; puts the inputs back
  std::function<Sample()> body;
  std::vector<double> walls, cpus;
  Stats result() const {
    Stats s = stats(walls);
    s.cpu = stats(cpus).median;
    return s;
  }
};

// Runs every runner once per round, `rounds` times, so that a change of the machine's load
// (other builds on a shared machine) falls on the program, its floor and the references alike.
void interleave(int rounds, std::vector<Runner*> runners) {
  for (int i = 0; i < rounds; ++i) {
    for (Runner* r : runners) {
      if (r->setup) r->setup();
      const Sample sample = r->body();
      r->walls.push_back(sample.wall);
      r->cpus.push_back(sample.cpu);
    }
  }
}

// Runs the program once under strace (not timed) and writes its floor's script to
// `script_path`. False when strace is not installed.
bool trace_floor(const std::string& dir, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, const std::string& script_path,
                 std::size_t* operations) {
  const std::string trace = script_path + ".trace";
  std::vector<std::string> traced = {
      "strace", "-f", "-qq", "-s", "0", "-o", trace, "-e", std::string(bench::kTracedCalls), "--"};
  traced.insert(traced.end(), argv.begin(), argv.end());
  const Sample s = run(dir, traced, env);
  if (!WIFEXITED(s.status) || WEXITSTATUS(s.status) == 127 || !fs::exists(trace)) return false;
  write_file(script_path, bench::floor_script_from_trace(read_file(trace), operations));
  return true;
}

// Puts records back in place (the call moves two) and flushes them, so that every timed run
// meets the same file without the cost of writing all of it again.
void restore_records(const std::string& path, const std::string& members,
                     std::initializer_list<std::size_t> numbers) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  for (std::size_t n : numbers) {
    const std::size_t at = (n - 1) * kMemberRecordLength;
    if (::pwrite(fd, members.data() + at, kMemberRecordLength, static_cast<off_t>(at)) !=
        static_cast<ssize_t>(kMemberRecordLength))
      throw std::runtime_error("cannot restore " + path);
  }
  ::fsync(fd);
  ::close(fd);
}

Stats no_stats() { return Stats{}; }

// A local call on a board of `n` records: the caller, user 0, finds someone else in slot 1
// (archived) and their own record in the last slot, so the lookup searches the whole file.
// The call, its floor, `cat` of the member file and `true` are its runners.
class SearchBoard {
 public:
  SearchBoard(const std::string& root, const std::string& bin, std::size_t n, std::mt19937& rng)
      : n_(n),
        dir_(root + "/search" + std::to_string(n)),
        script_(dir_ + ".floor"),
        argv_{bin + "/vornaxil", "DOOR.SYS"},
        floor_bin_(bin + "/quorvane_floor") {
    make_board(dir_, limits_table(100));
    members_ = member_file_bytes(n, false, rng);
    const RecordBytes cb = encode_record(new_member_record("LAST SLOT CALLER", 20, 3));
    std::memcpy(members_.data() + (n - 1) * kMemberRecordLength, cb.data(), cb.size());
    write_file(dir_ + "/VORNAXIL.DAT", members_);
    // A first call creates the lists and lock files a board keeps from then on.
    setup();
    run(dir_, argv_, env_);
    if (read_file(dir_ + "/VORNAXIL.DAT").substr(0, 16) != "LAST SLOT CALLER")
      std::cerr << "warning: the call at " << n << " records did not move the record\n";
    setup();
    has_floor_ = trace_floor(dir_, argv_, env_, script_, &operations_);
  }

  std::vector<Runner*> runners() {
    std::vector<Runner*> all = {&call_, &cat_, &truth_};
    if (has_floor_) all.insert(all.begin() + 1, &floor_);
    return all;
  }

  Measured measured() const {
    Measured m;
    m.has_floor = has_floor_;
    m.operations = operations_;
    m.program = call_.result();
    m.floor = has_floor_ ? floor_.result() : no_stats();
    m.cat = cat_.result();
    m.truth = truth_.result();
    return m;
  }

 private:
  void setup() {
    restore_records(dir_ + "/VORNAXIL.DAT", members_, {1, n_});
    write_file(dir_ + "/VORNAXIL.OLD", "");
    write_door(dir_, 0, "LAST SLOT CALLER");
    write_file(dir_ + "/SF/DAILYLMT.DAT", limits_table(100));
  }

  std::size_t n_;
  std::string dir_, script_, members_;
  std::vector<std::string> argv_;
  std::vector<std::string> env_ = {"QUORVANE_LOCAL=none"};
  std::string floor_bin_;
  bool has_floor_ = false;
  std::size_t operations_ = 0;
  Runner call_{[this] { setup(); }, [this] { return run(dir_, argv_, env_); }, {}, {}};
  Runner floor_{[this] { setup(); }, [this] { return run(dir_, {floor_bin_, script_}); }, {}, {}};
  Runner cat_{nullptr, [this] { return run(dir_, {"cat", "VORNAXIL.DAT"}); }, {}, {}};
  Runner truth_{nullptr, [this] { return run(dir_, {"true"}); }, {}, {}};
};

}  // namespace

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

}  // namespace quorvane::bench
