// VORNAXIL.DFT: "level,ratio" lines; the first line of the input names the level looked up.
#include "common/default_ratio.h"
#include "common/numbers.h"
#include "platform/error.h"
#include "tests/fuzz/targets/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const auto [head, table] = fuzz::head_and_rest(fuzz::text_of(data, size));
  const std::string& path = fuzz::write_scratch("VORNAXIL.DFT", table);
  try {
    (void)default_ratio_lookup(path, numeric_value(head), 3);
  } catch (const FatalError&) {
  }
  return 0;
}
