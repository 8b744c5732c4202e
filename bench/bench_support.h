// What the benchmark's figures share: timing a program's runs, the statistics of the times,
// the seeded inputs (boards, member files, host user files, the REBUILD input) and the texts
// of the tables.
#pragma once

#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace quorvane::bench {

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

// The value at fraction f of the sorted values, between neighbours.
double quantile(const std::vector<double>& sorted, double f);
Stats stats(std::vector<double> v);
double now_seconds();

// Runs argv in dir with stdout/stderr to /dev/null; `key_after` > 0 feeds one key on
// standard input after that many seconds, else standard input is /dev/null.
Sample run(const std::string& dir, const std::vector<std::string>& argv,
           const std::vector<std::string>& env = {}, double key_after = 0);
// Times `repeat` runs, calling `setup` before each (not timed).
std::vector<Sample> repeat_runs(int repeat, const std::function<void()>& setup,
                                const std::function<Sample()>& body);
Stats wall_stats(const std::vector<Sample>& v);

// Writes a generated input and puts it on disk.
void write_file(const std::string& path, const std::string& bytes);
std::string member_name(std::size_t i);
// A member file of `n` records with a seeded mix of levels and ratios.
std::string member_file_bytes(std::size_t n, bool reversed, std::mt19937& rng);
// A board: data directory `dir` with VORNAXIL.CFG/DFT, host directory dir/SF/.
void make_board(const std::string& dir, const std::string& daily_limits);
void write_door(const std::string& dir, std::size_t user, const std::string& name);
std::string limits_table(std::size_t levels);
// The host's user file: 315-byte records, name length at 0, name at 1, level at 114.
std::string host_users(std::size_t n);
// The rebuild input: N members in reverse order, N / 10 more users only in the old list.
void make_rebuild_input(const std::string& dir, std::size_t n);
// The rebuild search as first written, in memory: the algorithm's cost alone.
double literal_rebuild_seconds(const std::string& dir);

std::string fmt(double seconds);
std::string fmt(const Stats& s);
struct Row {
  std::string figure, measured, reference, reference_measured, ratio;
};
std::string ratio_text(double a, double b);

}  // namespace quorvane::bench
