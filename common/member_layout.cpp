/*
 * Recognises a member file in the older layout from its length, and from its last byte when one
 * byte is left over, and words the refusal for the caller to show.
 */
#include "common/member_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/member_record.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace quorvane {

bool is_2x_member_file_length(std::uint64_t length) {
  // 162 bytes pass (two old records, 80 over by the new length); 6642 is 81 times 82 and does not.
  return length % kOldMemberRecordLength == 0 && length % kMemberRecordLength != 0;
}

bool is_2x_member_file_with_end_mark(std::uint64_t length, unsigned char last_byte) {
  // The length test stands before the subtraction so that 0 cannot wrap. 163 bytes ending in 26
  // pass.
  return last_byte == kEndOfFileMark && length > 1 && is_2x_member_file_length(length - 1) &&
         length % kMemberRecordLength != 0;
}

std::optional<std::string> old_member_file_refusal(const std::string& path) {
  struct stat looked, st;
  const std::string resolved = resolve_path(path, looked);
  if (!status_after_resolve(resolved, looked, st) || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto length = static_cast<std::uint64_t>(st.st_size);
  bool is_2x = is_2x_member_file_length(length);
  // The file is opened only when exactly one byte is left over.
  if (!is_2x && length % kOldMemberRecordLength == 1) {
    const int fd = open_regular_file(resolved, O_RDONLY | O_CLOEXEC);
    unsigned char last = 0;
    is_2x = fd >= 0 && pread(fd, &last, 1, static_cast<off_t>(length - 1)) == 1 &&
            is_2x_member_file_with_end_mark(length, last);
    if (fd >= 0) close(fd);
  }
  if (!is_2x) return std::nullopt;
  return resolved +
         " is a 2.x member file (81-byte records): run vxlift first; nothing was changed";
}

}  // namespace quorvane
