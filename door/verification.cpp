#include "door/verification.h"

#include <cmath>
#include <cstdio>

#include "common/dates.h"
#include "common/numbers.h"
#include "common/text.h"
#include "door/allowances.h"
#include "door/terminal/terminal.h"
#include "platform/durable.h"
#include "platform/files.h"

namespace quorvane {

namespace {

constexpr const char* kStatusLabel = "User Status --=> ";
constexpr const char* kAutoVerified = "User Automatically Verified with Vornaxil";
constexpr const char* kPleaseVerify = "Please Verify This User With Vornaxil";
constexpr const char* kNeedsVerifying = " Needs To be verified as of ";
constexpr const char* kAwaitingMark = "[ ] ";
constexpr const char* kUnknownStatus = "Unknown Status ";

constexpr int kHighestStatus = 20;
constexpr std::int16_t kAutoVerifiedStatus = 1;

// Case matters and only the first character counts; an empty value gives false.
bool letter_is(const std::string& value, char letter) {
  return !value.empty() && value[0] == letter;
}

}  // namespace

std::string status_text(const Config& config, int status) {
  if (status == 0) return kAwaitingVerification;
  // Statuses 1 to 20 index the configured texts directly, so 21 or -1 must not get here.
  if (status > 0 && status <= kHighestStatus) return config.status_texts[status];
  // No text can be configured for it; say plainly what is stored.
  return kUnknownStatus + std::to_string(status);
}

bool lists_for_verification(const Config& config) { return letter_is(config.vlist, 'Y'); }

namespace {

bool reaches_verified_level(const CallState& state) {
  return state.door.value(DoorLine::kSecurityLevel) >= state.config.verified;
}

}  // namespace

void verify_at_lookup(CallState& state, MemberRecord& record) {
  state.verified_at_lookup = false;
  if (!state.verify_at_lookup) return;
  const bool expiry_due = record.expire_date > 0 && record.expire_date < state.today;
  if (record.verification_status != 0 || expiry_due || !takes_ratio_branch(record) ||
      !reaches_verified_level(state))
    return;
  record.verification_status = kAutoVerifiedStatus;
  state.verified_at_lookup = true;
}

void verification_step(CallState& state) {
  MemberRecord& member = state.member;
  if (member.ratio == 0) member.ratio = store_int16(round_half_even(state.config.ratio), 0);

  const bool listing = lists_for_verification(state.config);
  std::string name = padded_name(member.name);
  // A status the lookup set already counts as the awaiting one this step verifies.
  if (state.verified_at_lookup) member.verification_status = 0;
  if (member.verification_status == 0) {
    if (listing) {
      append_line_flushed_later(kVerificationListName,
                                kAwaitingMark + name + kNeedsVerifying + shown_date(state.today));
    }
    if (reaches_verified_level(state)) {
      member.verification_status = kAutoVerifiedStatus;
      std::string logged = append_caller_log(state.door.caller_log_path(), kAutoVerified);
      if (listing) append_line_flushed_later(kVerificationListName, name + " " + logged);
    }
  }

  state.terminal->show(kStatusLabel, Style::kBrightWhite, false);
  if (member.verification_status == 0)
    append_caller_log(state.door.caller_log_path(), kPleaseVerify);
  state.terminal->show(status_text(state.config, member.verification_status), Style::kYellow, true);
}

}  // namespace quorvane
