// Which layout a member file is in, 2.x (81-byte records) or 3.0: decided by one function for
// the call, REBUILD and VXLIFT before anything reads or writes the file, since a 2.x file that
// a call or REBUILD took for 3.0 records would be destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

constexpr std::size_t kOldMemberRecordLength = 81;  // a 2.x record
constexpr unsigned char kEndOfFileMark = 26;        // Ctrl-Z, added by DOS copy tools

// A whole number of 81-byte records and not of 82-byte ones. A length that is a multiple of
// both (an empty file included) is taken as 3.0.
bool is_2x_member_file_length(std::uint64_t length);

// Whole 2.x records followed by one Ctrl-Z end mark (as DOS copy tools leave it), and not a
// whole number of 82-byte records with it.
bool is_2x_member_file_with_end_mark(std::uint64_t length, unsigned char last_byte);

// What a file's bytes look like read at one record length.
struct StrideEvidence {
  std::size_t markers = 0;  // slot markers ("99" or "00") where the stride puts them
  // Whole records at this stride whose marker and the field after the account mode look
  // like that layout's: 2.x, the rest of an 8-character text; 3.0, a bank size that is -1 or
  // a whole number of kilobytes a disk could hold.
  std::size_t fitting = 0;
};

// The slot markers and fields of both layouts in `bytes` (whole records of both strides from
// the file's start, or a later block starting at a multiple of 81 x 82); blocks add up.
struct LayoutEvidence {
  StrideEvidence old_stride, current_stride;
  void add(std::string_view bytes);
};

enum class MemberLayout { kOld, kCurrent, kNeither };

// The one decision. A file that is 2.x by its length (and last byte) is kOld, whatever its
// contents: the call and REBUILD refuse it, VXLIFT converts it (a file of never-written slots
// has no marker to show). Otherwise, without `evidence` (the call and REBUILD read only the
// length and the last byte) it is kCurrent; with it (VXLIFT, which reads the whole file) a
// file with no slot marker at either stride is kNeither, and the stride whose records fit
// better decides, the length when neither does. An empty file is kCurrent.
MemberLayout member_file_layout(std::uint64_t length, unsigned char last_byte,
                                const LayoutEvidence* evidence = nullptr);

// The one line that refuses a 2.x member file at `path` (as the program spells it), or nullopt
// when the file is missing or not in the 2.x layout. Reads only the file's length and last
// byte.
std::optional<std::string> old_member_file_refusal(const std::string& path);

}  // namespace quorvane
