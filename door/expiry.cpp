#include "door/expiry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/dates.h"
#include "common/default_ratio.h"
#include "common/door_file.h"
#include "common/member_record.h"
#include "common/numbers.h"
#include "common/text.h"
#include "door/call_state.h"
#include "door/notices.h"
#include "door/terminal/terminal.h"

namespace quorvane {
namespace {

constexpr std::string_view kExpireLabel = "Expire Date --=> ";
constexpr std::string_view kIndefinite = "Indefinite";
constexpr std::string_view kToday = "TODAY";
constexpr std::string_view kDaysLeftOpen = " <";
constexpr std::string_view kDaysLeftClose = " days left >";
constexpr std::string_view kLevelChangedLog = "User Level Changed From ";
// No blank follows "to" because the level text brings its own leading one; the days-left and
// notification labels rely on the same thing.
constexpr std::string_view kLevelChangedTo = " to";
constexpr std::string_view kNotifiedLog = "User Notified of";
constexpr std::string_view kNotifiedLogEnd = " Days Until Level Change";
constexpr std::string_view kNoFitFor = " for ";
constexpr std::string_view kNoFitKept = " Does Not Fit; ";
constexpr std::string_view kNoFitKeptAt = " Kept at ";
constexpr std::string_view kExpiryLevelSource = "Expiry Level";
constexpr std::string_view kExpiryStatusSource = "Expiry Status";
constexpr std::string_view kRatioSource = "RATIO";
constexpr std::string_view kLevelField = "Security Level";
constexpr std::string_view kStatusField = "Verification Status";
constexpr std::string_view kRatioField = "Ratio";

constexpr double kNoRatio = 999;
constexpr double kNoBank = -1;
// The host's upload and download counters that an expiry may set back, each to "1".
constexpr DoorLine kResetLines[] = {DoorLine::kFilesUploaded, DoorLine::kFilesDownloaded,
                                    DoorLine::kKilobytesUploaded, DoorLine::kKilobytesDownloaded};

// Stores `value` into a 16-bit field by the one rule for values that do not fit (the field
// keeps its old value) and logs the refusal naming the source, the member and the field:
// "Expiry Level -90000000 for JOHN DOE Does Not Fit; Security Level Kept at 10".
// Returns false when the value was refused.
bool store_field(CallState& state, std::string_view source, double value, std::string_view field,
                 std::int16_t& target) {
  bool refused = false;
  target = store_int16(value, target, &refused);
  if (refused) {
    append_caller_log(state.door.caller_log_path(),
                      std::string(source) + " " + double_text(value, NumberForm::kPlain) +
                          std::string(kNoFitFor) + trim(state.member.name) +
                          std::string(kNoFitKept) + std::string(field) + std::string(kNoFitKeptAt) +
                          double_text(target, NumberForm::kPlain));
  }
  return !refused;
}

// The values an expiry stores in the record, apart from the level.
void apply_record_values(CallState& state) {
  MemberRecord& member = state.member;
  store_field(state, kRatioSource, state.config.ratio, kRatioField, member.ratio);
  store_field(state, kExpiryStatusSource, member.expiry_status - kExpiryOffset, kStatusField,
              member.verification_status);
}

// Whether the host already shows this expiry: a call applied it and its door file reached
// the host, but the record was not yet cleared when that call ended. The host's level is then
// the expiry's while the record still holds the level from before.
bool host_shows_expiry(const CallState& state) {
  bool refused = false;
  const std::int16_t target = store_int16(state.member.expiry_level - kExpiryOffset, 0, &refused);
  return !refused && state.stored_level != target &&
         state.door.value(DoorLine::kSecurityLevel) == target;
}

// The rest of an expiry whose change the host already shows: the record's part alone, with no
// second counter reset, notice or log line (its call wrote those before its door file).
void finish_shown_expiry(CallState& state) {
  MemberRecord& member = state.member;
  member.expire_date = 0;
  member.security_level = store_int16(member.expiry_level - kExpiryOffset, member.security_level);
  if (member.bank_size != kNoBank) {
    member.bank_end_mark = 0;
    member.bank_size = 0;
    member.account_mode = "R";
  }
  apply_record_values(state);
  state.terminal->show(kToday, Style::kRed, true);
  member.ratio =
      default_ratio_lookup(state.default_ratio_name, member.security_level, member.ratio);
}

void apply_expiry(CallState& state) {
  MemberRecord& member = state.member;
  Terminal& term = *state.terminal;

  state.record_before_expiry = member;
  member.expire_date = 0;
  const bool level_applied =
      store_field(state, kExpiryLevelSource, member.expiry_level - kExpiryOffset, kLevelField,
                  member.security_level);
  const std::string old_level_text = state.door.line(DoorLine::kSecurityLevel);
  const std::string new_level_text = double_text(member.security_level, NumberForm::kLeadingBlank);
  // A level that could not be applied leaves the host's level line as it was.
  if (level_applied) state.door.line(DoorLine::kSecurityLevel) = new_level_text;

  bool reset = member.ratio == kNoRatio;
  if (member.bank_size != kNoBank) {
    reset = true;
    member.bank_end_mark = 0;
    member.bank_size = 0;
    member.account_mode = "R";
  }
  if (reset) {
    for (DoorLine line : kResetLines) state.door.line(line) = "1";
  }
  apply_record_values(state);

  term.show(kToday, Style::kRed, true);
  member.ratio =
      default_ratio_lookup(state.default_ratio_name, member.security_level, member.ratio);
  write_expired_notice(state);
  if (level_applied) {
    append_caller_log(state.door.caller_log_path(), std::string(kLevelChangedLog) + old_level_text +
                                                        std::string(kLevelChangedTo) +
                                                        new_level_text);
  }
}

void show_days_left(CallState& state) {
  Terminal& term = *state.terminal;
  const double expire = state.member.expire_date;
  term.show(shown_date(expire), Style::kYellow, false);
  // Both dates become day numbers first, so the difference is a true count of days across month
  // and year ends; an expire date of today gives 0.
  const long long days_left = date_day_number(expire) - date_day_number(state.today);
  const std::string days_text =
      double_text(static_cast<double>(days_left), NumberForm::kLeadingBlank);
  term.show(kDaysLeftOpen, Style::kBrightWhite, false);
  term.show(days_text, Style::kYellow, false);
  term.show(kDaysLeftClose, Style::kBrightWhite, true);

  const double window = state.config.daywarn;
  // A daywarn of 0 or less turns warnings off. With 7, the caller is warned from 7 days left down
  // to 0, and 8 days left gives no notice.
  if (window > 0 && static_cast<double>(days_left) <= window) {
    write_daywarn_notice(state, days_left);
    append_caller_log(state.door.caller_log_path(),
                      std::string(kNotifiedLog) + days_text + std::string(kNotifiedLogEnd));
  }
}

}  // namespace

void expiry_check(CallState& state) {
  Terminal& term = *state.terminal;
  const double expire = state.member.expire_date;
  term.show(kExpireLabel, Style::kBrightWhite, false);
  if (expire > 0 && expire < state.today && host_shows_expiry(state)) {
    finish_shown_expiry(state);
  } else if (expire > 0 && expire < state.today) {
    apply_expiry(state);
  } else if (expire > 0 && expire >= state.today) {
    show_days_left(state);
  } else {
    // 0 is no expiry; a date below 0 (which nothing writes) never expires either.
    term.show(kIndefinite, Style::kYellow, true);
  }
}

}  // namespace quorvane
