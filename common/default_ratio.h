// VORNAXIL.DFT: "level,ratio" lines; the last line for a level wins.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

// Creates the table empty when missing. Returns the ratio for `level` when a line gives
// one (rounded), else `ratio` unchanged.
std::int16_t default_ratio_lookup(const std::string& path, double level, std::int16_t ratio);

}  // namespace quorvane
