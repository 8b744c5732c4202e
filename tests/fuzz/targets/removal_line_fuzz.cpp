// VORNAXIL.RMV: the first input line is the caller's name, the rest the list.
#include <cstdlib>

#include "common/list_lines.h"
#include "common/text.h"
#include "door/upload_removal.h"
#include "platform/files.h"
#include "tests/fuzz/targets/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const auto [caller, list] = fuzz::head_and_rest(fuzz::text_of(data, size));
  const std::vector<std::string> lines = split_lines(list);
  for (const std::string& line : lines) {
    // A parsed line written back parses to the same fields.
    if (const std::optional<RemovalLine> r = parse_removal_line(line)) {
      const std::optional<RemovalLine> again = parse_removal_line(removal_line_text(*r));
      if (!again || again->name != r->name || again->files != r->files ||
          again->kilobytes != r->kilobytes || again->note != r->note)
        std::abort();
    }
  }
  const RemovalScan scan = scan_removal_list(lines, caller);
  (void)lowered_counter(50, scan.removed.files);
  (void)lowered_counter(5000, scan.removed.kilobytes);
  (void)removal_log_text(scan.removed);
  return 0;
}
