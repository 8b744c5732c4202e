// The host's door file: lines trimmed, numbers read, the record number, the text written back.
#include "common/door_file.h"
#include "platform/error.h"
#include "tests/fuzz/targets/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string& path = fuzz::write_scratch("DOOR.SYS", fuzz::text_of(data, size));
  try {
    DoorFile door = read_door_file(path);
    for (int n = 1; n <= kDoorLineCount; ++n) (void)door.value(static_cast<DoorLine>(n));
    (void)door.colour_mode();
    (void)door.member_record_number();
    (void)door.host_directory();
    (void)door.daily_limits_path();
    (void)door.caller_log_path();
    (void)door_file_text(door);
  } catch (const FatalError&) {
  }
  return 0;
}
