// What the REBUILD tests share: host and member files made from names and levels, a run of
// REBUILD in a scratch directory, and the run as written (one scan per search), which the
// indexed run must match file for file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/member_record.h"
#include "rebuild/rebuild_run.h"
#include "screen/renderer.h"
#include "tests/support/test_support.h"

namespace quorvane::rebuild_testing {

// A host user record of SFUSERS.DAT; bytes REBUILD must ignore are set.
std::string host_record(const std::string& name, std::int16_t level);
std::string host_file(const std::vector<std::pair<std::string, std::int16_t>>& users);

// A member record with every field set.
MemberRecord member(const std::string& name, std::int16_t level, std::int16_t ratio,
                    const std::string& marker = "99");
std::string member_file(const std::vector<MemberRecord>& records);
std::vector<MemberRecord> members_of(const std::string& bytes);

// Runs REBUILD in `dir` with a fixed clock; returns the screen it ends with.
TextScreen run_in(const testing::ScratchDir& dir, RebuildSummary* summary = nullptr);

inline const std::string kHeader =
    "03-04-2026   05:06:07\r\nThese users where NOT found in ANY Vornaxil Files\r\n"
    "Default information was used for each user listed\r\n"
    "Please Check each user with BRACKLEN completely!!!\r\n";

std::string restored_line(const std::string& name);

// ---- The run as written, one scan per search, with the mend: a record overwritten while
// its member is still to come is kept as its 82 bytes and found again after the member file
// and before the old-member list; the records kept that nobody took back, and those past N,
// go to the list unless the same bytes stand in the new file. The indexed run must give
// exactly its files.
struct Outcome {
  std::string member, old_list, not_found, restored;
};

Outcome literal_rebuild(const std::string& host, const std::string& members,
                        std::vector<std::string> old, double ratio);

}  // namespace quorvane::rebuild_testing
