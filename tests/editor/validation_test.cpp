/*
 * Changes a sound record in one respect at a time and compares the whole list of problems
 * record_problems returns, with texts and order. The flag of a problem separates values that are
 * refused from those that only draw a warning.
 */
#include "editor/validation.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvane::editor {
namespace {

TEST(Validation, WhatTheDoorCannotUseIsRefusedAndTheSurprisingWarned) {
  Config config;
  config.status_texts[1] = "MEMBER";
  struct Case {
    const char* what;
    std::function<void(MemberRecord&)> change;
    std::vector<std::pair<bool, std::string>> problems;  // refused, text
  };
  const Case cases[] = {
      {"sound", [](MemberRecord&) {}, {}},
      {"negative ratio",
       [](MemberRecord& r) { r.ratio = -4; },
       {{true, "ratio -4 is no ratio (0 for the board's RATIO, 1 or more, or none)"}}},
      {"bank mode without a bank",
       [](MemberRecord& r) { r.account_mode = "Y"; },
       {{true, "account mode Y (download bank) with no bank size; set bank=KB"}}},
      {"status without a text",
       [](MemberRecord& r) { r.verification_status = 12; },
       {{false, "verification status 12 has no TYPE12 text in VORNAXIL.CFG"}}},
      {"month 13",
       [](MemberRecord& r) { r.expire_date = 20261301; },
       {{true, "expire date 20261301 is no date (YYYYMMDD)"}}},
      {"expire date without expiry values",
       [](MemberRecord& r) {
         // With the offset of 90000000 taken off, 0 becomes -90000000, which is neither a level
         // nor a status. Both fields are reported, level first.
         r.expire_date = 20261231;
         r.expiry_level = 0;
         r.expiry_status = 0;
       },
       {{true, "expiry level 0 holds no level for its expire date"},
        {true, "expiry status 0 holds no status for its expire date"}}},
      {"an empty slot is not judged",
       [](MemberRecord& r) {
         // The marker "00" makes this an empty slot, so the ratio of -4 that is refused above goes
         // unreported.
         r.slot_marker = "00";
         r.ratio = -4;
       },
       {}},
  };
  for (const Case& c : cases) {
    MemberRecord r = new_member_record("ANN", 10, 3);
    // Status 1 has a text in the config, so the base record has no problem of its own and a row
    // shows only what its change caused.
    r.verification_status = 1;
    c.change(r);
    std::vector<std::pair<bool, std::string>> got;
    // Plain pairs can be compared and printed by the test library as one list.
    for (const Problem& p : record_problems(r, config)) got.emplace_back(p.refused, p.text);
    EXPECT_EQ(got, c.problems) << c.what;
  }
}

}  // namespace
}  // namespace quorvane::editor
