// The pieces every figure of the benchmark is made of: timing a program started as a shell
// would, the quartiles of the rounds, the generated boards, the runners of one figure timed in
// turn, and the floor traced from a program.
#include "bench/bench_kit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "bench/floor_script.h"
#include "common/member_record.h"
#include "common/text.h"
#include "platform/files.h"

extern char** environ;

namespace quorvane::bench {

namespace fs = std::filesystem;

namespace {

// The value at fraction f of the sorted values, between neighbours.
double quantile(const std::vector<double>& sorted, double f) {
  const double at = f * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - static_cast<double>(lo));
}

}  // namespace

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Stats s;
  if (v.empty()) return s;
  s.median = quantile(v, 0.5);
  s.q1 = quantile(v, 0.25);
  s.q3 = quantile(v, 0.75);
  return s;
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs argv in dir with stdout/stderr to /dev/null; `key_after` > 0 feeds one key on
// standard input after that many seconds, else standard input is /dev/null. The child is
// started with posix_spawn, which does not copy this process's (large) memory map, so the
// start of every program costs what a shell's start of it would.
Sample run(const std::string& dir, const std::vector<std::string>& argv,
           const std::vector<std::string>& env, double key_after, int line_fd) {
  int in_pipe[2] = {-1, -1};
  if (key_after > 0 && pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (key_after > 0) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_addclose(&actions, in_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (line_fd >= 0) posix_spawn_file_actions_adddup2(&actions, line_fd, 3);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // The environment: ours, with the entries of `env` in place of those of the same name.
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : env) replaced = replaced || x.starts_with(std::string(name) + "=");
    if (!replaced) entries.emplace_back(entry);
  }
  entries.insert(entries.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  double start = now_seconds();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    if (key_after > 0) {
      close(in_pipe[0]);
      close(in_pipe[1]);
    }
    std::cerr << "warning: cannot start " << argv[0] << ": " << std::strerror(spawned) << "\n";
    Sample s;
    s.status = 127 << 8;  // as a shell reports a missing command
    return s;
  }
  if (key_after > 0) {
    close(in_pipe[0]);
    std::this_thread::sleep_for(std::chrono::duration<double>(key_after));
    if (write(in_pipe[1], "\r", 1) != 1) std::perror("write");
    close(in_pipe[1]);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Sample s;
  s.wall = now_seconds() - start;
  s.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  s.max_rss_kb = ru.ru_maxrss;
  s.status = status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "warning: " << argv[0] << " ended with status " << status << "\n";
  }
  return s;
}

// Times `repeat` runs, calling `setup` before each (not timed).
std::vector<Sample> repeat_runs(int repeat, const std::function<void()>& setup,
                                const std::function<Sample()>& body) {
  std::vector<Sample> out;
  for (int i = 0; i < repeat; ++i) {
    if (setup) setup();
    out.push_back(body());
  }
  return out;
}

Stats wall_stats(const std::vector<Sample>& v) {
  std::vector<double> w;
  for (const auto& s : v) w.push_back(s.wall);
  return stats(w);
}

// Writes a generated input and puts it on disk, so a program's own flushes are not charged
// for the generator's unwritten pages.
void write_file(const std::string& path, const std::string& bytes) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::string member_name(std::size_t i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "MEMBER %07zu", i);
  return buf;
}

// A member file of `n` records with a seeded mix of levels and ratios.
std::string member_file_bytes(std::size_t n, bool reversed, std::mt19937& rng) {
  std::string bytes;
  bytes.reserve(n * kMemberRecordLength);
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t i = reversed ? n - k : k + 1;
    MemberRecord r = new_member_record(member_name(i), static_cast<std::int16_t>(10 + rng() % 90),
                                       static_cast<std::int16_t>(1 + rng() % 5));
    RecordBytes b = encode_record(r);
    bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  return bytes;
}

// A board: data directory `dir` with VORNAXIL.CFG/DFT, host directory dir/SF/.
void make_board(const std::string& dir, const std::string& daily_limits) {
  fs::create_directories(dir + "/SF/MSGS");
  write_file(dir + "/VORNAXIL.CFG",
             "RATIO=3\r\nFMAX=5\r\nBMAX=1000\r\nTYPE01=MEMBER\r\nVERIFIED=20\r\n");
  write_file(dir + "/VORNAXIL.DFT", "20,3\r\n30,5\r\n");
  write_file(dir + "/SF/DAILYLMT.DAT", daily_limits);
  std::string node(256, '\0');
  std::string msgs = dir + "/SF/MSGS/";
  node[47] = static_cast<char>(std::min<std::size_t>(msgs.size(), 28));
  write_file(dir + "/SF/SFNODE.DAT", node);
}

void write_door(const std::string& dir, std::size_t user, const std::string& name, bool remote) {
  std::vector<std::string> l(32);
  l[0] = std::to_string(user);
  l[1] = name;
  l[4] = remote ? "2400" : "0";
  l[5] = remote ? "1" : "0";
  l[8] = dir + "/SF/";
  l[9] = "FALSE";
  l[10] = "20";
  l[11] = "10";
  l[12] = "20";
  l[23] = "1";
  l[25] = "1";
  l[27] = "100000";
  l[28] = "2000";
  l[29] = "4000";
  write_file(dir + "/DOOR.SYS", join_lines(l));
}

std::string limits_table(std::size_t levels) {
  std::string t;
  for (std::size_t lv = 1; lv <= levels; ++lv) {
    t += std::to_string(lv) + ",60,30,5,,,2000000,1,1,1,Y,0\r\n";
  }
  return t;
}

std::string fmt(double seconds) {
  char buf[64];
  if (seconds < 1e-3)
    std::snprintf(buf, sizeof buf, "%.1f us", seconds * 1e6);
  else if (seconds < 1)
    std::snprintf(buf, sizeof buf, "%.2f ms", seconds * 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.2f s", seconds);
  return buf;
}

std::string fmt(const Stats& s) {
  return fmt(s.median) + " [" + fmt(s.q1) + " .. " + fmt(s.q3) + "]";
}

std::string ratio_text(double a, double b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2fx", b > 0 ? a / b : 0.0);
  return buf;
}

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
      "strace", "-f", "-qq", "-s", "0", "-o", trace, "-e", std::string(kTracedCalls), "--"};
  traced.insert(traced.end(), argv.begin(), argv.end());
  const Sample s = run(dir, traced, env);
  if (!WIFEXITED(s.status) || WEXITSTATUS(s.status) == 127 || !fs::exists(trace)) return false;
  write_file(script_path, floor_script_from_trace(read_file(trace), operations));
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

SearchBoard::SearchBoard(const std::string& root, const std::string& bin, std::size_t n,
                         std::mt19937& rng, const std::string& name, std::size_t other_data,
                         std::size_t other_host)
    : n_(n),
      dir_(root + "/search" + std::to_string(n) + name),
      script_(dir_ + ".floor"),
      argv_{bin + "/vornaxil", "DOOR.SYS"},
      floor_bin_(bin + "/quorvane_floor") {
  make_board(dir_, limits_table(100));
  // Files a board keeps beside its own: backups, archives, a host's other files.
  for (std::size_t i = 0; i < other_data + other_host; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "/OTHER%05zu.BAK", i);
    const std::string path = (i < other_data ? dir_ : dir_ + "/SF") + file;
    std::ofstream(path).put('x');
  }
  members_ = member_file_bytes(n, false, rng);
  const RecordBytes cb = encode_record(new_member_record("LAST SLOT CALLER", 20, 3));
  std::memcpy(members_.data() + (n - 1) * kMemberRecordLength, cb.data(), cb.size());
  write_file(dir_ + "/VORNAXIL.DAT", members_);
  // A first call creates the lists and lock files a board keeps from then on.
  put_back();
  run(dir_, argv_, env_);
  if (read_file(dir_ + "/VORNAXIL.DAT").substr(0, 16) != "LAST SLOT CALLER")
    std::cerr << "warning: the call at " << n << " records did not move the record\n";
  put_back();
  has_floor_ = trace_floor(dir_, argv_, env_, script_, &operations_);
}

std::vector<Runner*> SearchBoard::runners() {
  std::vector<Runner*> all = {&call_, &cat_, &truth_};
  if (has_floor_) all.insert(all.begin() + 1, &floor_);
  return all;
}

Measured SearchBoard::measured() const {
  Measured m;
  m.has_floor = has_floor_;
  m.operations = operations_;
  m.program = call_.result();
  m.floor = has_floor_ ? floor_.result() : no_stats();
  m.cat = cat_.result();
  m.truth = truth_.result();
  return m;
}

void SearchBoard::put_back() {
  restore_records(dir_ + "/VORNAXIL.DAT", members_, {1, n_});
  write_file(dir_ + "/VORNAXIL.OLD", "");
  write_door(dir_, 0, "LAST SLOT CALLER");
  write_file(dir_ + "/SF/DAILYLMT.DAT", limits_table(100));
}

}  // namespace quorvane::bench
