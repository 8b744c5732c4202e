#include "bench/bench_support.h"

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

#include "common/member_file.h"
#include "common/member_record.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "door/call_state.h"
#include "door/daily_limits.h"
#include "platform/files.h"

extern char** environ;

namespace quorvane::bench {

namespace fs = std::filesystem;

// The value at fraction f of the sorted values, between neighbours.
double quantile(const std::vector<double>& sorted, double f) {
  const double at = f * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - static_cast<double>(lo));
}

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
           const std::vector<std::string>& env, double key_after) {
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

void write_door(const std::string& dir, std::size_t user, const std::string& name) {
  std::vector<std::string> l(32);
  l[0] = std::to_string(user);
  l[1] = name;
  l[4] = "0";
  l[5] = "0";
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

}  // namespace quorvane::bench
