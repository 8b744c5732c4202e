// The figures of the call and VXLIFT: each program timed in rounds beside its floor (a replay
// of its traced file operations) and the reference commands.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace quorvane::bench {

// The figures of one program beside its floor and the reference commands.
struct Measured {
  Stats program, floor, cat, truth;
  std::size_t operations = 0;
  bool has_floor = false;
};

struct Lifted {
  Measured m;
  Stats durable_copy, cp;
  std::size_t records = 0;
};

// The search calls at these sizes, all in the same rounds.
std::vector<Measured> measure_search_calls(const std::string& root, const std::string& bin,
                                           const std::vector<std::size_t>& sizes, int rounds,
                                           std::mt19937& rng);
// A local call on a small board whose caller is found in their own slot.
Measured measure_small_call(const std::string& root, const std::string& bin, int rounds,
                            std::mt19937& rng);
// VXLIFT of a 2.x member file beside its floor, a durable copy and a plain cp.
Lifted measure_vxlift(const std::string& root, const std::string& bin, std::size_t n, int rounds);

std::string fmt_ratio(double a, double b);
std::string floor_text(const Measured& m);

}  // namespace quorvane::bench
