/*
 * Builds member records for host users, either from a line of the old list or from defaults alone,
 * and formats the line that reports a restored member. The report line takes its name from the
 * record, so the record has to be filled first.
 */
#include "rebuild/restore.h"

#include "common/old_member_list.h"
#include "common/text.h"
#include "rebuild/texts.h"

namespace quorvane {

void restore_member_from_old_line(std::string_view line, const HostUser& user, double default_ratio,
                                  MemberRecord& record) {
  // Set before the line is read, so that a line giving no name leaves this one standing.
  record.name = user.name_field;
  read_old_member_line(
      line, OldMemberDefaults{static_cast<double>(user.security_level), default_ratio}, record);
}

std::string restored_list_line(const MemberRecord& record) {
  constexpr std::size_t kUpToHyphens = 35;
  std::string line = rebuild_texts::kListedPrefix + padded_name(record.name);
  // With a prefix of 4 characters and a name field of 30, one hyphen fills the line to 35; a
  // longer line is not cut.
  if (line.size() < kUpToHyphens) line.append(kUpToHyphens - line.size(), '-');
  return line + rebuild_texts::kRestoredMessage;
}

MemberRecord rebuild_default_record(const HostUser& user, std::int16_t ratio) {
  MemberRecord r;
  r.name = user.name_field;
  r.security_level = user.security_level;
  r.verification_status = 0;
  r.ratio = ratio;
  r.expire_date = 0;
  r.expiry_level = 0;
  r.expiry_status = 0;
  r.slot_marker.assign(2, '9');
  r.reserved.assign(3, ' ');
  r.bank_end_mark = 0;
  r.account_mode.assign(1, 'N');
  r.bank_size = -1;
  return r;
}

}  // namespace quorvane
