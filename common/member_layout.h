// Which layout a member file is in, judged by its length before anything reads or writes it:
// a 2.x file (81-byte records) that a call or REBUILD took for 3.0 records would be destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvane {

constexpr std::size_t kOldMemberRecordLength = 81;  // a 2.x record
constexpr unsigned char kEndOfFileMark = 26;        // Ctrl-Z, added by DOS copy tools

// A whole number of 81-byte records and not of 82-byte ones. A length that is a multiple of
// both (an empty file included) is taken as 3.0, as VXLIFT takes it.
bool is_2x_member_file_length(std::uint64_t length);

// Whole 2.x records followed by one Ctrl-Z end mark (as DOS copy tools leave it), and not a
// whole number of 82-byte records with it.
bool is_2x_member_file_with_end_mark(std::uint64_t length, unsigned char last_byte);

// The one line that refuses a 2.x member file at `path` (as the program spells it), or nullopt
// when the file is missing or not in the 2.x layout. Reads only the file's length and last
// byte.
std::optional<std::string> old_member_file_refusal(const std::string& path);

}  // namespace quorvane
