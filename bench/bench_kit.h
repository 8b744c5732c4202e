// The pieces every figure of the benchmark is made of (bench_kit.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace quorvane::bench {

// The seed every generated input comes from, so that each run measures the same boards.
inline constexpr std::uint32_t kSeed = 20261222;

struct Sample {
  double wall = 0;      // seconds
  double cpu = 0;       // user + system seconds
  long max_rss_kb = 0;  // peak resident set
  int status = 0;       // as wait4 gives it
};

struct Stats {
  double median = 0, q1 = 0, q3 = 0;  // the quartiles show the spread
  double cpu = 0;                     // median user + system time, where it was measured
};

// The median and quartiles of `v`.
Stats stats(std::vector<double> v);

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

struct Row {
  std::string figure, measured, reference, reference_measured, ratio;
};

double now_seconds();

// Runs argv in dir with stdout/stderr to /dev/null; `key_after` > 0 feeds one key on
// standard input after that many seconds, else standard input is /dev/null. `line_fd`, when
// not negative, is given to the program as its descriptor 3. Started with posix_spawn, which
// does not copy this process's (large) memory map, so the start of every program costs what a
// shell's start of it would.
Sample run(const std::string& dir, const std::vector<std::string>& argv,
           const std::vector<std::string>& env = {}, double key_after = 0, int line_fd = -1);

// Times `repeat` runs, calling `setup` before each (not timed).
std::vector<Sample> repeat_runs(int repeat, const std::function<void()>& setup,
                                const std::function<Sample()>& body);
Stats wall_stats(const std::vector<Sample>& v);

// Writes a generated input and puts it on disk, so a program's own flushes are not charged
// for the generator's unwritten pages.
void write_file(const std::string& path, const std::string& bytes);

std::string member_name(std::size_t i);
// A member file of `n` records with a seeded mix of levels and ratios.
std::string member_file_bytes(std::size_t n, bool reversed, std::mt19937& rng);
// A board: data directory `dir` with VORNAXIL.CFG/DFT, host directory dir/SF/.
void make_board(const std::string& dir, const std::string& daily_limits);
// The door file of a local call by member `name` (user number `user`); with `remote`, a call
// on port 1 at 2400 bps.
void write_door(const std::string& dir, std::size_t user, const std::string& name,
                bool remote = false);
std::string limits_table(std::size_t levels);

std::string fmt(double seconds);
std::string fmt(const Stats& s);
std::string ratio_text(double a, double b);

// Runs every runner once per round, `rounds` times, so that a change of the machine's load
// falls on the program, its floor and the references alike.
void interleave(int rounds, std::vector<Runner*> runners);

// Runs the program once under strace (not timed) and writes its floor's script to
// `script_path`. False when strace is not installed.
bool trace_floor(const std::string& dir, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, const std::string& script_path,
                 std::size_t* operations);

// Puts records back in place (the call moves two) and flushes them, so that every timed run
// meets the same file without the cost of writing all of it again.
void restore_records(const std::string& path, const std::string& members,
                     std::initializer_list<std::size_t> numbers);

// The figures of one program beside its floor and the reference commands.
struct Measured {
  Stats program, floor, cat, truth;
  std::size_t operations = 0;
  bool has_floor = false;
};

inline Stats no_stats() { return Stats{}; }

// A local call on a board of `n` records: the caller, user 0, finds someone else in slot 1
// (archived) and their own record in the last slot, so the lookup searches the whole file.
// The call, its floor, `cat` of the member file and `true` are its runners. `name` tells
// boards of one size apart; the data and host directories hold `other_data` and
// `other_host` files of no use to the call besides the board's own.
class SearchBoard {
 public:
  SearchBoard(const std::string& root, const std::string& bin, std::size_t n, std::mt19937& rng,
              const std::string& name = "", std::size_t other_data = 0, std::size_t other_host = 0);

  std::vector<Runner*> runners();
  Measured measured() const;

  const std::string& dir() const { return dir_; }
  const std::string& floor_script() const { return script_; }
  Runner& call() { return call_; }
  Runner& floor() { return floor_; }
  bool has_floor() const { return has_floor_; }
  void put_back();  // the files as every timed run meets them

 private:
  std::size_t n_;
  std::string dir_, script_, members_;
  std::vector<std::string> argv_;
  std::vector<std::string> env_ = {"QUORVANE_LOCAL=none"};
  std::string floor_bin_;
  bool has_floor_ = false;
  std::size_t operations_ = 0;
  Runner call_{[this] { put_back(); }, [this] { return run(dir_, argv_, env_); }, {}, {}};
  Runner floor_{[this] { put_back(); },
                [this] {
                  return run(dir_, {floor_bin_, script_});
                },
                {},
                {}};
  Runner cat_{nullptr, [this] { return run(dir_, {"cat", "VORNAXIL.DAT"}); }, {}, {}};
  Runner truth_{nullptr, [this] { return run(dir_, {"true"}); }, {}, {}};
};

}  // namespace quorvane::bench
