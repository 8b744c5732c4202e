// DAILYLMT.DAT in the positional layout: the first input line is the level key, the rest the
// table; the caller's line is found, split and written back.
#include "common/text.h"
#include "door/daily_limits.h"
#include "platform/files.h"
#include "tests/fuzz/targets/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const auto [level, table] = fuzz::head_and_rest(fuzz::text_of(data, size));
  std::vector<std::string> lines = split_lines(table);
  // No "MPC" anywhere: the positional layout.
  for (std::string& line : lines) {
    for (std::size_t at = 0; at + 3 <= line.size();) {
      if (upper(line.substr(at, 3)) == "MPC")
        line.erase(at, 1);
      else
        ++at;
    }
  }
  for (const std::string& line : lines) {
    (void)split_commas(normalise_table_line(line));
    (void)is_level_line(normalise_table_line(line), level);
  }
  DailyLimits limits = parse_daily_limits(lines, level);
  (void)rewritten_level_line(limits);
  (void)rewrite_daily_limits(lines, limits);
  return 0;
}
