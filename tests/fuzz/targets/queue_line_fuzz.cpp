// A VORNAXIL.SND line split into its fields, and the line that puts its entry back.
#include <cstdlib>

#include "common/list_lines.h"
#include "tests/fuzz/targets/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::optional<QueueLine> q = parse_queue_line(fuzz::text_of(data, size));
  if (!q) return 0;
  const std::string back = queue_line_text(*q);
  // The put-back line of a parsed entry parses to the same fields.
  const std::optional<QueueLine> again = parse_queue_line(back);
  if (!again || again->name != q->name || again->path != q->path ||
      again->description != q->description || again->flag != q->flag) {
    std::abort();
  }
  return 0;
}
