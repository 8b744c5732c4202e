#include "editor/check.h"

#include <cmath>
#include <map>

#include "common/host_user.h"
#include "common/member_record.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "editor/board.h"
#include "editor/validation.h"
#include "editor/values.h"

namespace quorvane::editor {
namespace {

bool known_marker(const std::string& m) {
  return m == "99" || m == "00" || m == "  " || m == std::string(2, '\0');
}

std::string who(std::uint64_t n, const MemberRecord& r) {
  return "#" + std::to_string(n) + " \"" + escape_bytes(trim(r.name)) + "\"";
}

}  // namespace

std::vector<std::string> check_board(std::string_view bytes,
                                     const std::vector<std::string>& old_member_lines,
                                     const std::optional<std::string>& host_users,
                                     const Config& config, std::vector<std::string>* notes) {
  std::vector<std::string> findings;
  std::map<std::string, std::uint64_t> config_gaps;  // text: members it concerns
  std::vector<std::string> gap_order;
  const std::uint64_t count = bytes.size() / kMemberRecordLength;
  if (const std::size_t extra = bytes.size() % kMemberRecordLength; extra != 0) {
    findings.push_back(std::string(kMemberFileName) + ": length " + std::to_string(bytes.size()) +
                       " is not a multiple of 82 (" + std::to_string(extra) +
                       " bytes past record " + std::to_string(count) + ")");
  }

  std::vector<MemberRecord> records;
  records.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    records.push_back(decode_record(reinterpret_cast<const unsigned char*>(bytes.data()) +
                                    i * kMemberRecordLength));
  }

  std::map<std::string, std::uint64_t> first_of_name;  // trimmed name of "99" records
  for (std::uint64_t n = 1; n <= count; ++n) {
    const MemberRecord& r = records[n - 1];
    const std::pair<const char*, double> doubles[] = {{"expire date", r.expire_date},
                                                      {"expiry level", r.expiry_level},
                                                      {"expiry status", r.expiry_status},
                                                      {"bank end mark", r.bank_end_mark},
                                                      {"bank size", r.bank_size}};
    for (const auto& [field, value] : doubles) {
      if (!std::isfinite(value)) {
        findings.push_back(who(n, r) + ": " + field + " is " + exact_double_text(value));
      }
    }
    if (!known_marker(r.slot_marker)) {
      findings.push_back(who(n, r) + ": unknown slot marker \"" + escape_bytes(r.slot_marker) +
                         "\"");
    }
    if (!r.holds_member()) continue;
    for (const Problem& p : record_problems(r, config)) {
      if (!p.about_config) {
        findings.push_back(who(n, r) + ": " + p.text);
      } else if (config_gaps[p.text]++ == 0) {
        gap_order.push_back(p.text);
      }
    }
    auto [it, fresh] = first_of_name.emplace(stored_member_name(r.name), n);
    if (!fresh) {
      findings.push_back(who(n, r) + ": a second \"99\" record of this name (the first is #" +
                         std::to_string(it->second) + ")");
    }
  }

  for (std::size_t i = 0; i < old_member_lines.size(); ++i) {
    const std::string name = stored_member_name(old_member_name(trim_left(old_member_lines[i])));
    auto it = name.empty() ? first_of_name.end() : first_of_name.find(name);
    if (it != first_of_name.end()) {
      findings.push_back(std::string(kOldMemberFileName) + " line " + std::to_string(i + 1) +
                         ": \"" + escape_bytes(name) + "\" already has record #" +
                         std::to_string(it->second));
    }
  }

  for (const std::string& text : gap_order) {
    const std::uint64_t members = config_gaps[text];
    if (notes) {
      notes->push_back("note: " + text + " (" + std::to_string(members) +
                       (members == 1 ? " member)" : " members)"));
    }
  }

  if (host_users) {
    const std::uint64_t users = host_users->size() / kHostUserRecordLength;
    if (users != count) {
      findings.push_back(std::string(kMemberFileName) + " holds " + std::to_string(count) +
                         " records, " + kHostUserFileName + " " + std::to_string(users) + " users");
    }
    for (std::uint64_t n = 1; n <= std::min(users, count); ++n) {
      const std::string user =
          host_user_from_record(reinterpret_cast<const unsigned char*>(host_users->data()) +
                                (n - 1) * kHostUserRecordLength)
              .searched_name;
      const MemberRecord& r = records[n - 1];
      if (trim_right(r.name) != user) {
        findings.push_back(who(n, r) + ": " + kHostUserFileName + " user " + std::to_string(n) +
                           " is \"" + escape_bytes(user) + "\"");
      }
    }
  }
  return findings;
}

}  // namespace quorvane::editor
