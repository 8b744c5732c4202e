// The host's node file SFNODE.DAT: one 256-byte record, of which the programs use only the
// notice directory (a length byte at offset 47 and up to 28 characters from offset 48).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::node_record {

constexpr std::size_t kLength = 256;
constexpr std::size_t kNoticeLengthOffset = 47;
constexpr std::size_t kNoticeTextOffset = 48;
constexpr std::size_t kNoticeTextWidth = 28;

// The notice directory text of a record (at most 28 characters; "" for a record too short).
std::string notice_directory(std::string_view record);

// A record naming `notices` as the notice directory (cut at 28 characters), zero elsewhere.
std::string with_notice_directory(std::string_view notices);

}  // namespace quorvane::node_record

namespace quorvane {

// SFNODE.DAT in the host directory (created empty when missing): the notice directory text.
std::string read_notice_directory(const std::string& host_directory);

}  // namespace quorvane
