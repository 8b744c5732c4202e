// A path taken from a file's text (door line 9, the node file's notice directory, a queue
// entry): either the text unchanged, holding no NUL and no over-long name, or one line saying
// why it names no file. A usable path maps to a DOS-free path or one clear line.
#include <cstdlib>
#include <string>

#include "platform/error.h"
#include "platform/paths.h"
#include "tests/fuzz/targets/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string_view text = fuzz::text_of(data, size);
  std::string path;
  try {
    path = path_from_text(text, "line 9 of the door file");
  } catch (const FatalError& e) {
    const std::string what = e.what();
    // Refused only for a reason, and in one line.
    if (what.find('\n') != std::string::npos) std::abort();
    if (text.find('\0') == std::string_view::npos && text.size() <= 4095) {
      std::size_t longest = 0, run = 0;
      for (char c : text) {
        run = (c == '/' || c == '\\') ? 0 : run + 1;
        if (run > longest) longest = run;
      }
      if (longest <= 255) std::abort();
    }
    return 0;
  }
  if (path != text || path.find('\0') != std::string::npos) std::abort();
  try {
    const std::string mapped = map_dos_path(path);
    if (mapped.find('\\') != std::string::npos || mapped.find('\0') != std::string::npos)
      std::abort();
  } catch (const FatalError& e) {
    if (std::string(e.what()).find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
