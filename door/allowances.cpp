#include "door/allowances.h"

#include <cmath>
#include <limits>

#include "common/daily_limits_table.h"
#include "common/numbers.h"
#include "common/text.h"
#include "door/terminal/terminal.h"
#include "door/verification.h"

namespace quorvane {

namespace {

constexpr const char* kRatioLabel = "Your Ratio ---=> ";
constexpr const char* kNoRatio = "None";
constexpr const char* kRatioSuffix = " To 1";
constexpr const char* kBankUsedLabel = "Bytes Used ---=> ";
constexpr const char* kBankLeftLabel = "Bytes Left ---=> ";
constexpr const char* kBankLimitReached = " Download KByte Limit Reached ";

struct Note {
  const char* text;
  Style style;
};
constexpr Note kNotes[] = {
    {" < Today >", Style::kBrightWhite},
    {" < Limit Adjusted DOWN Because Of Ratio >", Style::kRed},
    {" < Adjusted For Insufficient Uploads >", Style::kRed},
    {" < Download From Free Areas ONLY >", Style::kRed},
};
// These are indexes into kNotes, so the order of the table and these numbers must change together.
constexpr int kNoteToday = 0;
constexpr int kNoteRatio = 1;
constexpr int kNoteUploads = 2;
constexpr int kNoteFreeAreas = 3;

constexpr std::int16_t kNoRatioValue = 999;

bool letter_is(const std::string& value, char letter) {
  return !value.empty() && value[0] == letter;
}

// The file extra credit is held in single precision; a door-file amount beyond its range
// becomes infinite instead of an undefined conversion.
float to_single(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (value > kLargest) return std::numeric_limits<float>::infinity();
  if (value < -kLargest) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

std::string blank_led(double value) { return double_text(value, NumberForm::kLeadingBlank); }

// One of the two allowance blocks; files and bytes differ only in these values.
struct Block {
  const char* daily_label;
  const char* used_label;
  const char* avail_label;
  const char* extra_label;
  std::string* limit;       // the daily limit text, changed in place
  std::string daily_shown;  // the limit as read, as shown
  std::string used_shown;   // today's use, as shown
  double uploaded;          // files or kilobytes
  double downloaded;
  double today_use;  // files or bytes
  bool ratio_off;
  double minimum;  // FMAX or BMAX
  double unit;     // 1 for files, 1000 bytes per kilobyte
  NumberForm lowered_form;
  bool exceed;        // FCEED or BCEED
  const char* token;  // the free-areas limit
  double extra;       // extra credit, in the limit's unit
  std::string extra_shown;
};

// Shows one block and leaves the new limit in *b.limit. Example for files with ratio 3, 10
// uploaded, 25 downloaded, 2 used today, minimum 5 and limit 50: 30 are allowed and 5 are left, so
// the limit becomes 7 and, without extra credit, 7 - 2 = 5 are shown as available.
void run_block(CallState& state, const Block& b, bool no_ratio, double ratio) {
  Terminal& term = *state.terminal;
  int note = kNoteToday;
  if (!b.ratio_off) {
    term.show(b.daily_label, Style::kBrightWhite, false);
    term.show(b.daily_shown, Style::kYellow, true);
    term.show(b.used_label, Style::kBrightWhite, false);
    term.show(b.used_shown, Style::kYellow, true);
    if (!no_ratio) {
      double allowed = ratio * b.uploaded;
      if (allowed == 0) note = kNoteUploads;
      // The minimum replaces the earned amount, it is not added to it: with 4 earned and a minimum
      // of 10, downloads are counted against 10.
      if (b.minimum > allowed) {
        allowed = b.minimum;
        note = kNoteUploads;
      }
      double left = allowed - b.downloaded;
      // Less than one whole file or kilobyte counts as nothing left. The ratio note then wins even
      // where the minimum was applied just above.
      if (left < 1) {
        left = 0;
        note = kNoteRatio;
      }
      // What is left counts from now, while the limit covers the whole day, so today's use is
      // added back before the text is stored. An empty limit counts as 0 and is never lowered,
      // since the amount left is not negative here.
      if (left * b.unit < numeric_value(*b.limit)) {
        *b.limit = double_text(left * b.unit + b.today_use, b.lowered_form);
        if (note != kNoteUploads) note = kNoteRatio;
      }
    }
  }
  term.show(b.avail_label, Style::kWhiteOnRed, false);
  if (b.exceed) {
    *b.limit = blank_led(numeric_value(*b.limit) + b.extra);
    // Tested after the extra credit is added, so only a limit that is still 0 gets the token
    // value. The note then takes the place of the remainder, which would otherwise present the
    // token as a real allowance.
    if (letter_is(state.config.farea, 'Y') && numeric_value(*b.limit) == 0) {
      *b.limit = b.token;
      note = kNoteFreeAreas;
    }
  }
  // The limit text is read again because either stage above may have replaced it.
  double remainder = numeric_value(*b.limit) - b.today_use;
  if (note != kNoteFreeAreas)
    term.show(group_thousands(blank_led(remainder)), Style::kYellow, false);
  term.show(kNotes[note].text, kNotes[note].style, true);
  if (b.exceed) {
    term.show(b.extra_label, Style::kWhiteOnBlue, false);
    term.show(group_thousands(b.extra_shown), Style::kYellow, true);
  }
}

void bank_branch(CallState& state) {
  MemberRecord& member = state.member;
  DoorFile& door = state.door;
  double total_down = door.value(DoorLine::kKilobytesDownloaded);
  if (member.bank_end_mark == 0) member.bank_end_mark = total_down + member.bank_size;
  double left = member.bank_end_mark - total_down;
  double used = member.bank_size - left;
  double today =
      std::floor(door.value(DoorLine::kBytesToday) * daily_limits_table::kKilobyteFactor);
  double allowance = left + today;
  double allowance_bytes = allowance * 1000;
  if (allowance <= 0) {
    allowance = 0;
    left = 0;
    allowance_bytes = 0;
    member.account_mode = "R";
  }
  if (allowance > 0) allowance += state.config.bkmax;
  state.limits.bytes_per_day = blank_led(allowance * 1000);
  door.line(DoorLine::kBankAllowance) = blank_led(allowance_bytes);

  Terminal& term = *state.terminal;
  term.show(kBankUsedLabel, Style::kWhiteOnRed, false);
  term.show(group_thousands(blank_led(used * 1000)), Style::kWhiteOnBlue, true);
  bool reached = member.account_mode == "R";
  term.show(kBankLeftLabel, Style::kWhiteOnRed, false);
  term.show(group_thousands(blank_led(left * 1000)), Style::kWhiteOnBlue, !reached);
  if (reached) term.show(kBankLimitReached, Style::kRed, true);
}

void ratio_branch(CallState& state) {
  MemberRecord& member = state.member;
  DoorFile& door = state.door;
  DailyLimits& limits = state.limits;
  const Config& config = state.config;
  Terminal& term = *state.terminal;

  term.show(kRatioLabel, Style::kBrightWhite, false);
  term.show(member.ratio == kNoRatioValue ? std::string(kNoRatio)
                                          : std::to_string(member.ratio) + kRatioSuffix,
            Style::kYellow, true);
  // Field 11 exists for the host only in the positional layout, and only on lines that
  // have it.
  if (limits.layout == LimitsLayout::kPositional &&
      limits.level_fields.size() >= static_cast<std::size_t>(daily_limits_table::kRatioFlagField)) {
    limits.level_fields[daily_limits_table::kRatioFlagField - 1] = "N";
  }
  verification_step(state);
  member.bank_end_mark = 0;

  bool no_ratio = member.ratio == kNoRatioValue;
  double ratio = member.ratio;
  double file_multiplier = no_ratio ? static_cast<double>(config.efile) : ratio;
  double byte_multiplier = no_ratio ? static_cast<double>(config.ebyte) : ratio;

  // The file extra credit is held in single precision, the byte extra credit in double.
  float file_extra = to_single(door.value(DoorLine::kFilesUploaded) * file_multiplier -
                               door.value(DoorLine::kFilesDownloaded));
  if (file_extra < 0) file_extra = 0;
  Block files{"Daily files --=> ",
              "Files Used ---=> ",
              "Files Avail --=> ",
              "Files Extra --=> ",
              &limits.files_per_day,
              trim_left(limits.files_per_day),
              door.line(DoorLine::kFilesToday),
              door.value(DoorLine::kFilesUploaded),
              door.value(DoorLine::kFilesDownloaded),
              door.value(DoorLine::kFilesToday),
              letter_is(config.fratio, 'N'),
              config.fmax,
              1,
              NumberForm::kLeadingBlank,
              letter_is(config.fceed, 'Y'),
              "1",
              static_cast<double>(file_extra),
              single_text(file_extra, NumberForm::kLeadingBlank)};
  run_block(state, files, no_ratio, ratio);

  double byte_extra = (door.value(DoorLine::kKilobytesUploaded) * byte_multiplier -
                       door.value(DoorLine::kKilobytesDownloaded)) *
                      1000;
  if (byte_extra < 0) byte_extra = 0;
  Block bytes{"Daily Bytes --=> ",
              "Bytes Used ---=> ",
              "Bytes Avail --=> ",
              "Bytes Extra --=> ",
              &limits.bytes_per_day,
              group_thousands(limits.bytes_per_day),
              group_thousands(door.line(DoorLine::kBytesToday)),
              door.value(DoorLine::kKilobytesUploaded),
              door.value(DoorLine::kKilobytesDownloaded),
              door.value(DoorLine::kBytesToday),
              letter_is(config.bratio, 'N'),
              config.bmax,
              1000,
              NumberForm::kPlain,
              letter_is(config.bceed, 'Y'),
              "1000",
              byte_extra,
              blank_led(byte_extra)};
  run_block(state, bytes, no_ratio, ratio);
}

}  // namespace

bool takes_ratio_branch(const MemberRecord& member) {
  const std::string& mode = member.account_mode;
  return mode != "Y" && mode != "R";
}

void ratio_and_allowances(CallState& state) {
  if (takes_ratio_branch(state.member)) {
    ratio_branch(state);
  } else {
    bank_branch(state);
  }
}

}  // namespace quorvane
