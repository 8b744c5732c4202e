// VORNAXIL.CFG: each line's key and value, and the whole file into a configuration.
#include "common/config.h"
#include "platform/error.h"
#include "platform/files.h"
#include "tests/fuzz/targets/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string_view text = fuzz::text_of(data, size);
  for (const std::string& line : split_lines(text)) {
    std::string key, value;
    (void)parse_config_line(line, key, value);
  }
  const std::string& path = fuzz::write_scratch("VORNAXIL.CFG", text);
  try {
    Config config;
    read_config(path, config);
  } catch (const FatalError&) {
  }
  return 0;
}
