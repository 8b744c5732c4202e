// An SFNODE.DAT record: the notice directory field, from the bytes and from the file.
#include "common/door_file.h"
#include "common/node_record.h"
#include "platform/error.h"
#include "tests/fuzz/targets/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string_view bytes = fuzz::text_of(data, size);
  (void)node_record::notice_directory(bytes);
  const std::string& path = fuzz::write_scratch("SFNODE.DAT", bytes);
  try {
    (void)read_notice_directory(path.substr(0, path.size() - std::string("SFNODE.DAT").size()));
  } catch (const FatalError&) {
  }
  return 0;
}
