// The figures of a call at the disk's limit: its flushes beside the floor of the call as it
// was first measured, a call in full directories, a crowd of nodes on one board, and the
// caller's line written in screenfuls.
#pragma once

#include <random>
#include <string>

namespace quorvane::bench {

// The section's table rows (figure, measured, reference, goal), measured in `rounds` rounds
// on boards made under `root`. `all_cpus` is the affinity the crowd's calls run on.
std::string speed_figures(const std::string& root, const std::string& bin, int rounds, bool quick,
                          std::mt19937& rng, const void* all_cpus);

// The flush rows alone (the call beside its floor and the first floor), for profiling a change.
std::string flush_figures(const std::string& root, const std::string& bin, int rounds,
                          std::mt19937& rng);

}  // namespace quorvane::bench
