// The member editor's test board: four members and a configuration in a scratch directory,
// and bracklen run on it on a fixed day in a UTF-8 locale.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/member_record.h"
#include "tests/support/scratch_board.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e::bracklen_testing {

using e2e::record_bytes;

inline std::string bracklen() { return std::string(QUORVANE_BIN_DIR) + "/bracklen"; }

inline long lines_in(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// bracklen run in a scratch board on a fixed day in a UTF-8 locale; the fixtures below fill
// the board.
class BracklenRun : public ::testing::Test {
 protected:
  // Runs bracklen on 2026-12-22 in the board (after the words of `before`, a wrapper such as
  // prlimit); `output` gets stdout and stderr.
  int run(const std::vector<std::string>& args, const std::vector<std::string>& before = {}) {
    std::vector<std::string> argv = before;
    argv.push_back(bracklen());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = testing::faked_clock("2026-12-22 10:00:00");
    env.push_back("LC_ALL=C.UTF-8");
    return testing::run(dir.path(), argv, env, "", output);
  }
  void write_members(const std::vector<MemberRecord>& records) {
    std::string bytes;
    for (const MemberRecord& r : records) bytes += record_bytes(r);
    testing::write_bytes(dir.file("VORNAXIL.DAT"), bytes);
  }
  std::string file(const std::string& name) const { return testing::read_bytes(dir.file(name)); }
  std::string members() const { return testing::read_bytes(dir.file("VORNAXIL.DAT")); }

  testing::ScratchDir dir;
  std::string output;
};

class BracklenBoard : public BracklenRun {
 protected:
  void SetUp() override {
    MemberRecord ann = new_member_record("ANN LEE", 10, 3);
    ann.verification_status = 1;
    MemberRecord bob = new_member_record("BOB", 20, 999);
    bob.expire_date = 20261229;
    MemberRecord cy = new_member_record("CY", 20, 3);
    cy.account_mode = "Y";
    cy.bank_size = 2500;
    cy.verification_status = 1;
    testing::write_bytes(
        dir.file("VORNAXIL.DAT"),
        record_bytes(ann) + record_bytes(bob) + record_bytes(emptied_record()) + record_bytes(cy));
    testing::write_bytes(dir.file("VORNAXIL.CFG"), "RATIO=3\r\nTYPE01=Member\r\n");
  }
};

}  // namespace quorvane::e2e::bracklen_testing
