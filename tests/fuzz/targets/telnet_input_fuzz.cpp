// Telnet input decoded in pieces (the first byte sets the piece length), as bytes arrive.
#include "door/serial/telnet.h"
#include "tests/fuzz/targets/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  const std::string_view raw = fuzz::text_of(data + 1, size - 1);
  TelnetCodec codec;
  std::string out, replies;
  (void)codec.opening();
  for (std::size_t at = 0; at < raw.size(); at += piece)
    codec.decode(raw.substr(at, piece), out, replies);
  for (int option = 0; option < 256; ++option) {
    (void)codec.ours_enabled(static_cast<unsigned char>(option));
    (void)codec.theirs_enabled(static_cast<unsigned char>(option));
  }
  (void)telnet_escape(out);
  return 0;
}
