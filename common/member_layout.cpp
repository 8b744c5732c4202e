#include "common/member_layout.h"

#include <filesystem>

#include "common/member_record.h"
#include "platform/paths.h"

namespace quorvane {

namespace {
constexpr std::uint64_t k2xRecordLength = 81;
}  // namespace

bool is_2x_member_file_length(std::uint64_t length) {
  return length % k2xRecordLength == 0 && length % kMemberRecordLength != 0;
}

std::optional<std::string> old_member_file_refusal(const std::string& path) {
  const std::string resolved = resolve_path(path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(resolved, ec)) return std::nullopt;
  const std::uintmax_t length = std::filesystem::file_size(resolved, ec);
  if (ec || !is_2x_member_file_length(length)) return std::nullopt;
  return resolved +
         " is a 2.x member file (81-byte records): run vxlift first; nothing was changed";
}

}  // namespace quorvane
