#include "common/member_layout.h"

#include <sys/stat.h>

#include <fstream>

#include "common/member_record.h"
#include "platform/paths.h"

namespace quorvane {

namespace {
constexpr std::uint64_t k2xRecordLength = 81;
constexpr unsigned char kEndMark = 26;
}  // namespace

bool is_2x_member_file_length(std::uint64_t length) {
  return length % k2xRecordLength == 0 && length % kMemberRecordLength != 0;
}

bool is_2x_member_file_with_end_mark(std::uint64_t length, unsigned char last_byte) {
  return last_byte == kEndMark && length > 1 && is_2x_member_file_length(length - 1) &&
         length % kMemberRecordLength != 0;
}

std::optional<std::string> old_member_file_refusal(const std::string& path) {
  struct stat st;
  const std::string resolved = resolve_path(path, st);
  // resolve_path's lstat, unless it saw a link (or nothing): then where the link leads.
  if ((st.st_mode == 0 || S_ISLNK(st.st_mode)) && ::stat(resolved.c_str(), &st) != 0)
    return std::nullopt;
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  const auto length = static_cast<std::uint64_t>(st.st_size);
  bool is_2x = is_2x_member_file_length(length);
  if (!is_2x && length % k2xRecordLength == 1) {
    std::ifstream in(resolved, std::ios::binary);
    char last = 0;
    is_2x = in.seekg(static_cast<std::streamoff>(length - 1)) && in.get(last) &&
            is_2x_member_file_with_end_mark(length, static_cast<unsigned char>(last));
  }
  if (!is_2x) return std::nullopt;
  return resolved +
         " is a 2.x member file (81-byte records): run vxlift first; nothing was changed";
}

}  // namespace quorvane
