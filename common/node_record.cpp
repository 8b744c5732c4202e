#include "common/node_record.h"

#include <algorithm>

#include "common/board_files.h"
#include "platform/record_file.h"

namespace quorvane {

namespace node_record {

std::string notice_directory(std::string_view record) {
  if (record.size() <= kNoticeLengthOffset) return "";
  std::size_t n = static_cast<unsigned char>(record[kNoticeLengthOffset]);
  std::string_view text = record.substr(kNoticeTextOffset, kNoticeTextWidth);
  return std::string(text.substr(0, std::min(n, kNoticeTextWidth)));
}

std::string with_notice_directory(std::string_view notices) {
  const std::size_t n = std::min(notices.size(), kNoticeTextWidth);
  std::string record(kLength, '\0');
  record[kNoticeLengthOffset] = static_cast<char>(n);
  record.replace(kNoticeTextOffset, n, notices.substr(0, n));
  return record;
}

}  // namespace node_record

std::string read_notice_directory(const std::string& host_directory) {
  std::string path = host_directory + board_files::kNodeFile;
  std::string record(node_record::kLength, '\0');
  RecordFile node(path, node_record::kLength);
  node.read(1, record.data());
  return node_record::notice_directory(record);
}

}  // namespace quorvane
