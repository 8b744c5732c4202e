#include "editor/validation.h"

#include <cmath>

#include "common/dates.h"
#include "editor/listing.h"
#include "editor/values.h"

namespace quorvane::editor {
namespace {

constexpr int kHighestStatus = 20;
// The value that bank=none stores in bank_size; any other negative size is refused.
constexpr double kNoBank = -1;

bool is_calendar_date(double v) { return calendar_date(v).has_value(); }

}  // namespace

std::vector<Problem> record_problems(const MemberRecord& r, const Config& config) {
  std::vector<Problem> out;
  if (!r.holds_member()) return out;
  auto refuse = [&out](std::string text, const char* field) {
    out.push_back({std::move(text), true, field});
  };
  auto config_gap = [&out](std::string text, const char* field) {
    out.push_back({std::move(text), false, field, true});
  };

  if (r.verification_status < 0 || r.verification_status > kHighestStatus) {
    refuse(
        "verification status " + std::to_string(r.verification_status) + " is no status (0 to 20)",
        "verification_status");
  } else if (status_text(config, r.verification_status).empty()) {
    config_gap("verification status " + std::to_string(r.verification_status) + " has no TYPE" +
                   (r.verification_status < 10 ? "0" : "") + std::to_string(r.verification_status) +
                   " text in VORNAXIL.CFG",
               "verification_status");
  }
  if (r.ratio < 0) {
    refuse("ratio " + std::to_string(r.ratio) +
               " is no ratio (0 for the board's RATIO, 1 or more, or none)",
           "ratio");
  }
  if (r.account_mode != "N" && r.account_mode != "Y" && r.account_mode != "R") {
    refuse("unknown account mode \"" + escape_bytes(r.account_mode) + "\"", "account_mode");
  }
  // Values that are no number at all are `check`'s own finding, for every field alike.
  if (r.bank_size < 0 && r.bank_size != kNoBank) {
    refuse("bank size " + exact_double_text(r.bank_size) + " is no number of kilobytes",
           "bank_size");
  } else if (r.account_mode == "Y" && r.bank_size == kNoBank) {
    refuse("account mode Y (download bank) with no bank size; set bank=KB", "bank_size");
  }
  if (std::isfinite(r.expire_date) && r.expire_date != 0) {
    if (!is_calendar_date(r.expire_date)) {
      refuse("expire date " + exact_double_text(r.expire_date) + " is no date (YYYYMMDD)",
             "expire_date");
    }
    const std::optional<std::int16_t> level = expiry_value(r.expiry_level);
    const std::optional<std::int16_t> status = expiry_value(r.expiry_status);
    if (!level) {
      refuse("expiry level " + exact_double_text(r.expiry_level) +
                 " holds no level for its expire date",
             "expiry_level");
    }
    if (!status || *status < 0 || *status > kHighestStatus) {
      refuse("expiry status " + exact_double_text(r.expiry_status) +
                 " holds no status for its expire date",
             "expiry_status");
    } else if (status_text(config, *status).empty()) {
      config_gap("expiry status " + std::to_string(*status) + " has no TYPE text in VORNAXIL.CFG",
                 "expiry_status");
    }
  }
  return out;
}

}  // namespace quorvane::editor
