/*
 * Scans the whole table without stopping at a match, which is how a later line overrides an
 * earlier one; lines without a comma are skipped and levels must match exactly.
 */
#include "common/default_ratio.h"

#include "common/numbers.h"
#include "platform/files.h"

namespace quorvane {

std::int16_t default_ratio_lookup(const std::string& path, double level, std::int16_t ratio) {
  for (const std::string& line : read_lines_creating(path)) {
    std::size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    if (numeric_value(std::string_view(line).substr(0, comma)) == level) {
      ratio = store_int16(numeric_value(std::string_view(line).substr(comma + 1)), ratio);
    }
  }
  return ratio;
}

}  // namespace quorvane
