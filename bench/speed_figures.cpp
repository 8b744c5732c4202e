#include "bench/speed_figures.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "bench/bench_kit.h"
#include "common/member_record.h"
#include "platform/files.h"

extern char** environ;

namespace quorvane::bench {

namespace {

constexpr std::size_t kBoardRecords = 65536;

std::string ratio_goal_row(const std::string& figure, const std::string& measured,
                           const std::string& reference, double ratio, const std::string& goal) {
  char r[32];
  std::snprintf(r, sizeof r, "%.2fx", ratio);
  return "| " + figure + " | " + measured + " | " + reference + " | " + r + " | " + goal + " |\n";
}

// The flushes (fsync, fdatasync) a floor script makes.
int flushes_in(const std::string& script) {
  int n = 0;
  std::istringstream in(script);
  std::string line;
  while (std::getline(in, line))
    n += line.size() > 1 && (line[0] == 's' || line[0] == 'd') && line[1] == ' ';
  return n;
}

// The call beside its floor and beside the floor the call had when its flushes were first
// counted (bench/nine_flush_floor.script: archive, move, verify with nine flushes).
std::string flush_rows(const std::string& root, const std::string& bin, int rounds,
                       std::mt19937& rng) {
  SearchBoard board(root, bin, kBoardRecords, rng, "-flushes");
  std::string old = read_file(std::string(QUORVANE_SOURCE_DIR) + "/bench/nine_flush_floor.script");
  for (std::size_t at; (at = old.find("@BOARD@")) != std::string::npos;)
    old.replace(at, 7, board.dir());
  const std::string old_script = root + "/nine-flush.floor";
  write_file(old_script, old);
  const std::string floor_bin = bin + "/quorvane_floor";
  Runner first{[&] { board.put_back(); },
               [&] {
                 return run(board.dir(), {floor_bin, old_script});
               },
               {},
               {}};
  std::vector<Runner*> all = {&board.call(), &first};
  if (board.has_floor()) all.push_back(&board.floor());
  interleave(rounds, all);
  const Stats call = board.call().result(), before = first.result();
  std::string rows;
  const int flushes = board.has_floor() ? flushes_in(read_file(board.floor_script())) : -1;
  rows += "| flushes of the archive/move/verify call | " +
          (flushes < 0 ? std::string("no strace: not counted") : std::to_string(flushes)) +
          " | the same call as first counted: " + std::to_string(flushes_in(old)) +
          " | - | at most 7 |\n";
  rows += ratio_goal_row("the call at 65,536 records / the floor of the call as first counted",
                         fmt(call), "first floor " + fmt(before), call.median / before.median,
                         "at most 0.90x");
  if (board.has_floor()) {
    const Stats now = board.floor().result();
    rows += ratio_goal_row("the same call / its own floor now", fmt(call), "floor " + fmt(now),
                           call.median / now.median, "-");
    rows += ratio_goal_row("its floor now / the floor as first counted", fmt(now),
                           "first floor " + fmt(before), now.median / before.median, "-");
  }
  return rows;
}

// The same call with 5,000 other files in the data directory and 1,000 in the host's.
std::string directory_rows(const std::string& root, const std::string& bin, int rounds,
                           std::mt19937& rng) {
  SearchBoard plain(root, bin, kBoardRecords, rng, "-plain");
  SearchBoard full(root, bin, kBoardRecords, rng, "-full", 5000, 1000);
  interleave(rounds, {&plain.call(), &full.call()});
  const Stats a = full.call().result(), b = plain.call().result();
  return ratio_goal_row(
      "the call with 5,000 other files in the data directory and 1,000 in the host's / without",
      fmt(a), "without " + fmt(b), a.median / b.median, "at most 1.05x");
}

// `nodes` callers of one board, each with a user number of their own whose slot holds another
// member (archived) while their record lies at the end of the file (moved): every call reads
// the whole file and takes every lock a call takes.
class CrowdBoard {
 public:
  CrowdBoard(const std::string& root, const std::string& bin, std::size_t nodes, std::mt19937& rng)
      : dir_(root + "/crowd" + std::to_string(nodes)), bin_(bin), nodes_(nodes) {
    make_board(dir_, limits_table(100));
    members_ = member_file_bytes(kBoardRecords, false, rng);
    for (std::size_t k = 1; k <= nodes; ++k) {
      const RecordBytes r = encode_record(new_member_record(caller(k), 20, 3));
      std::memcpy(members_.data() + (kBoardRecords - k) * kMemberRecordLength, r.data(), r.size());
    }
    write_file(dir_ + "/VORNAXIL.DAT", members_);
    put_back();
    run(dir_, argv(1), env());  // the lists and lock files a board keeps
  }

  std::string caller(std::size_t k) const {
    char name[32];
    std::snprintf(name, sizeof name, "CROWD CALLER %03zu", k);
    return name;
  }
  std::vector<std::string> argv(std::size_t k) const {
    return {bin_ + "/vornaxil", "DOOR" + std::to_string(k) + ".SYS"};
  }
  std::vector<std::string> env() const { return {"QUORVANE_LOCAL=none"}; }
  const std::string& dir() const { return dir_; }
  std::size_t nodes() const { return nodes_; }

  void put_back() {
    std::vector<std::size_t> slots;
    for (std::size_t k = 1; k <= nodes_; ++k) {
      slots.push_back(k);
      slots.push_back(kBoardRecords - k + 1);
    }
    const int fd = ::open((dir_ + "/VORNAXIL.DAT").c_str(), O_WRONLY);
    for (std::size_t n : slots) {
      const std::size_t at = (n - 1) * kMemberRecordLength;
      if (::pwrite(fd, members_.data() + at, kMemberRecordLength, static_cast<off_t>(at)) < 0)
        std::perror("pwrite");
    }
    ::fsync(fd);
    ::close(fd);
    write_file(dir_ + "/VORNAXIL.OLD", "");
    write_file(dir_ + "/SF/DAILYLMT.DAT", limits_table(100));
    for (std::size_t k = 1; k <= nodes_; ++k) {
      write_door(dir_, k - 1, caller(k));
      std::rename((dir_ + "/DOOR.SYS").c_str(),
                  (dir_ + "/DOOR" + std::to_string(k) + ".SYS").c_str());
    }
  }

 private:
  std::string dir_, bin_, members_;
  std::size_t nodes_;
};

pid_t spawn(const std::string& dir, const std::vector<std::string>& argv,
            const std::vector<std::string>& env, const cpu_set_t* cpus) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> entries(env);
  for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
  std::vector<char*> envp, args;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The crowd's calls may run on every CPU, as a board's nodes do.
  if (cpus) sched_setaffinity(0, sizeof *cpus, cpus);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct Trial {
  double wall = 0;                 // the whole trial
  std::vector<double> call_walls;  // each call, from its start to its end
};

// All the board's calls started at once (`together`) or one after another.
Trial crowd_trial(CrowdBoard& board, bool together, const cpu_set_t* cpus) {
  cpu_set_t mine;
  sched_getaffinity(0, sizeof mine, &mine);
  Trial t;
  const double start = now_seconds();
  std::vector<std::pair<pid_t, double>> started;
  for (std::size_t k = 1; k <= board.nodes(); ++k) {
    const double at = now_seconds();
    const pid_t pid = spawn(board.dir(), board.argv(k), board.env(), cpus);
    if (pid < 0) continue;
    if (together) {
      started.emplace_back(pid, at);
    } else {
      int status = 0;
      waitpid(pid, &status, 0);
      t.call_walls.push_back(now_seconds() - at);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::cerr << "warning: a crowd call failed\n";
    }
  }
  sched_setaffinity(0, sizeof mine, &mine);
  for (std::size_t left = started.size(); left > 0; --left) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    for (const auto& [p, at] : started)
      if (p == pid) t.call_walls.push_back(now_seconds() - at);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      std::cerr << "warning: a crowd call failed\n";
  }
  t.wall = now_seconds() - start;
  return t;
}

std::string crowd_rows(const std::string& root, const std::string& bin, int trials,
                       std::mt19937& rng, const cpu_set_t* cpus) {
  std::string rows;
  for (const std::size_t nodes : {std::size_t{16}, std::size_t{64}}) {
    CrowdBoard board(root, bin, nodes, rng);
    std::vector<double> serial, together, spread;
    for (int i = 0; i < trials; ++i) {
      board.put_back();
      serial.push_back(crowd_trial(board, false, cpus).wall);
      board.put_back();
      const Trial t = crowd_trial(board, true, cpus);
      together.push_back(t.wall);
      const Stats calls = stats(t.call_walls);
      const double longest = *std::max_element(t.call_walls.begin(), t.call_walls.end());
      spread.push_back(longest / calls.median);
    }
    const Stats s = stats(serial), c = stats(together), m = stats(spread);
    const std::string n = std::to_string(nodes);
    rows += ratio_goal_row(n + " calls at once on one 65,536-record board: rate / the rate of the "
                               "same calls one after another",
                           fmt(c) + " for all " + n, "one after another " + fmt(s),
                           s.median / c.median, nodes == 16 ? "at least 1.50x" : "at least 2.00x");
    char spread_text[64];
    std::snprintf(spread_text, sizeof spread_text, "%.2fx [%.2fx .. %.2fx]", m.median, m.q1, m.q3);
    rows += "| the same " + n + " calls at once: longest call / median call of a trial | " +
            spread_text + " | - | " + spread_text + " | at most 2.00x |\n";
  }
  return rows;
}

// A remote call on a line that keeps each write a packet of its own: the packets the caller
// receives before the closing prompt's key wait (the connect display and all that follows).
int writes_before_the_key(const std::string& root, const std::string& bin, std::mt19937& rng) {
  const std::string dir = root + "/line";
  make_board(dir, limits_table(10));
  write_file(dir + "/VORNAXIL.DAT", member_file_bytes(10, false, rng));
  write_door(dir, 4, member_name(5), true);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return -1;
  for (int& fd : sv) {  // above 3, so that the program's descriptor 3 is made of neither
    const int high = fcntl(fd, F_DUPFD, 10);
    close(fd);
    fd = high;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 3);
  posix_spawn_file_actions_addclose(&actions, sv[0]);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> entries = {"QUORVANE_LOCAL=none", "QUORVANE_LINE=fd:3"};
  for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = bin + "/vornaxil";
  char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>("DOOR.SYS"), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(sv[1]);
  if (spawned != 0) {
    close(sv[0]);
    return -1;
  }
  int packets = -1, count = 0;
  std::string seen;
  for (;;) {
    pollfd p{sv[0], POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[65536];
    const ssize_t n = recv(sv[0], buf, sizeof buf, 0);
    if (n <= 0) break;
    ++count;
    seen.append(buf, static_cast<std::size_t>(n));
    if (packets < 0 && seen.find("< ENTER >") != std::string::npos) {
      packets = count;
      (void)!send(sv[0], "\r", 1, MSG_NOSIGNAL);
    }
  }
  close(sv[0]);
  waitpid(pid, nullptr, 0);
  return packets;
}

// The head of the section's table.
constexpr std::string_view kRowsHeader =
    "| figure | measured | reference | ratio | goal |\n|---|---|---|---|---|\n";

}  // namespace

std::string flush_figures(const std::string& root, const std::string& bin, int rounds,
                          std::mt19937& rng) {
  return std::string(kRowsHeader) + flush_rows(root, bin, rounds, rng);
}

std::string speed_figures(const std::string& root, const std::string& bin, int rounds, bool quick,
                          std::mt19937& rng, const void* all_cpus) {
  std::string rows(kRowsHeader);
  rows += flush_rows(root, bin, rounds, rng);
  rows += directory_rows(root, bin, rounds, rng);
  rows += crowd_rows(root, bin, quick ? 3 : 21, rng, static_cast<const cpu_set_t*>(all_cpus));
  const int writes = writes_before_the_key(root, bin, rng);
  rows +=
      "| writes to the caller's line from the connect display to the closing prompt's key "
      "wait (remote call, small board) | " +
      (writes < 0 ? std::string("not measured") : std::to_string(writes)) +
      " | one per screen update | - | a handful |\n";
  return rows;
}

}  // namespace quorvane::bench
