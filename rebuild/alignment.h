// REBUILD's matching of host users to member records, apart from any file, lock or screen:
// from the member file's bytes, the old-member list and the host's users it works out the
// new member file, the lines each report gains, the list as it stands after the run and what
// happened to each user, for the screen to show.
//
// A member record that the realignment overwrites is kept as its 82 bytes and found again
// for its member like any record of the member file; only the records of members who really
// leave the member file are written to the old-member list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/host_user.h"
#include "rebuild/old_list.h"

namespace quorvane {

struct RebuildSummary {
  bool no_users = false;               // fewer than two host records: nothing was touched
  std::uint64_t users = 0;             // N
  std::uint64_t kept = 0;              // already at their own position
  std::uint64_t copied = 0;            // found elsewhere in the member file
  std::uint64_t restored = 0;          // from the old-member list
  std::uint64_t defaulted = 0;         // found nowhere
  std::uint64_t kept_in_old_list = 0;  // records of members who left, added to the list
};

// How a host user's record was found.
enum class UserFound : std::uint8_t { kKept, kCopied, kRestored, kDefaulted };

// One host user's outcome, in host order.
struct UserOutcome {
  UserFound how = UserFound::kKept;
  bool old_list_searched = false;  // the old-member list was searched for this user
  std::uint32_t first_line = 0;    // the lines restored: taken_lines[first_line ..
  std::uint32_t lines = 0;         //   first_line + lines)
};

struct AlignmentInput {
  std::uint64_t users = 0;                        // N: whole host records
  std::function<HostUser(std::uint64_t n)> user;  // host user n, asked for in order 1..N
  std::string member_file;             // VORNAXIL.DAT as read; becomes the new file in place
  std::vector<std::string> old_lines;  // VORNAXIL.OLD as read
  double default_ratio = 0;            // RATIO
  std::function<std::int16_t(std::int16_t level)> ratio_for_level;  // default records' ratio
};

struct Alignment {
  std::string member_file;                 // records 1..N
  bool member_file_changed = false;        // not the bytes as read
  std::vector<UserOutcome> users;          // one per host user
  std::vector<std::string> taken_lines;    // old-member lines restored, in order
  std::string not_found_lines;             // VORNAXIL.CHK's new lines, each ended by CR LF
  std::string restored_lines;              // USERBACK.CHK's new lines, each ended by CR LF
  std::vector<std::string> leaving_lines;  // lines of the members who left the member file
  std::string list_before;                 // the list's text as read, then the leaving lines
  std::string list_after;                  // the list's text at the end, then the leaving lines
  bool list_rewritten = false;             // the list was searched or gained lines
  RebuildSummary summary;
};

Alignment align_members(AlignmentInput input);

}  // namespace quorvane
