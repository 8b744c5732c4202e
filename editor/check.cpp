#include "editor/check.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "common/host_user.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "editor/board.h"
#include "editor/validation.h"
#include "editor/values.h"

namespace quorvane::editor {
namespace {

bool known_marker(const std::string& m) {
  // The marker of two NUL bytes is built with an explicit length, because a plain literal of NULs
  // would compare as an empty string.
  return m == "99" || m == "00" || m == "  " || m == std::string(2, '\0');
}

std::string who(std::uint64_t n, const MemberRecord& r) {
  return "#" + std::to_string(n) + " \"" + escape_bytes(trim(r.name)) + "\"";
}

std::uint64_t name_hash(std::string_view name) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// The "99" records by name: a small key per member, sorted, so that the first record of a
// name is found without holding the names.
class MemberNames {
 public:
  explicit MemberNames(const MemberSource& members) : members_(members) {
    members.each([this](std::uint64_t n, const MemberRecord& r) {
      if (r.holds_member())
        keys_.push_back({name_hash(stored_member_name(r.name)), static_cast<std::uint32_t>(n)});
    });
    std::sort(keys_.begin(), keys_.end());
    // Records whose name an earlier record holds: the first of their name.
    for (std::size_t i = 0; i < keys_.size();) {
      std::size_t j = i + 1;
      while (j < keys_.size() && keys_[j].first == keys_[i].first) ++j;
      if (j - i > 1) {
        std::map<std::string, std::uint32_t> first;  // names of one hash, in number order
        for (std::size_t k = i; k < j; ++k) {
          const std::string name = stored_member_name(members.read(keys_[k].second).name);
          auto [it, fresh] = first.emplace(name, keys_[k].second);
          if (!fresh) second_of_[keys_[k].second] = it->second;
        }
      }
      i = j;
    }
  }
  // The first record of another record's name, or 0.
  std::uint64_t first_before(std::uint64_t n) const {
    auto it = second_of_.find(static_cast<std::uint32_t>(n));
    return it == second_of_.end() ? 0 : it->second;
  }
  // The first record that holds `name`, or 0.
  std::uint64_t first_of(const std::string& name) const {
    const std::uint64_t h = name_hash(name);
    for (auto it = std::lower_bound(keys_.begin(), keys_.end(), std::make_pair(h, 0u));
         it != keys_.end() && it->first == h; ++it) {
      if (stored_member_name(members_.read(it->second).name) == name) return it->second;
    }
    return 0;
  }

 private:
  const MemberSource& members_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keys_;
  std::unordered_map<std::uint32_t, std::uint32_t> second_of_;
};

void record_findings(std::uint64_t n, const MemberRecord& r, const Config& config,
                     const MemberNames& names, std::vector<std::string>& findings,
                     std::map<std::string, std::uint64_t>& config_gaps,
                     std::vector<std::string>& gap_order) {
  const std::pair<const char*, double> doubles[] = {{"expire date", r.expire_date},
                                                    {"expiry level", r.expiry_level},
                                                    {"expiry status", r.expiry_status},
                                                    {"bank end mark", r.bank_end_mark},
                                                    {"bank size", r.bank_size}};
  for (const auto& [field, value] : doubles) {
    if (!std::isfinite(value))
      findings.push_back(who(n, r) + ": " + field + " is " + exact_double_text(value));
  }
  if (!known_marker(r.slot_marker)) {
    findings.push_back(who(n, r) + ": unknown slot marker \"" + escape_bytes(r.slot_marker) + "\"");
  }
  if (!r.holds_member()) return;
  for (const Problem& p : record_problems(r, config)) {
    if (!p.about_config)
      findings.push_back(who(n, r) + ": " + p.text);
    else if (config_gaps[p.text]++ == 0)
      gap_order.push_back(p.text);
  }
  if (const std::uint64_t first = names.first_before(n)) {
    findings.push_back(who(n, r) + ": a second \"99\" record of this name (the first is #" +
                       std::to_string(first) + ")");
  }
}

class BytesSource : public MemberSource {
 public:
  explicit BytesSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t length() const override { return bytes_.size(); }
  void each(const std::function<void(std::uint64_t, const MemberRecord&)>& visit) const override {
    for (std::uint64_t n = 1; n <= bytes_.size() / kMemberRecordLength; ++n) visit(n, read(n));
  }
  MemberRecord read(std::uint64_t n) const override {
    return decode_record(reinterpret_cast<const unsigned char*>(bytes_.data()) +
                         (n - 1) * kMemberRecordLength);
  }

 private:
  std::string_view bytes_;
};

class HostBytes : public HostSource {
 public:
  explicit HostBytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t users() const override { return bytes_.size() / kHostUserRecordLength; }
  std::string user(std::uint64_t n) const override {
    return host_user_from_record(reinterpret_cast<const unsigned char*>(bytes_.data()) +
                                 (n - 1) * kHostUserRecordLength)
        .searched_name;
  }

 private:
  std::string_view bytes_;
};

}  // namespace

std::vector<std::string> check_members(const MemberSource& members,
                                       const std::vector<std::string>& old_member_lines,
                                       const HostSource* host_users, const Config& config,
                                       std::vector<std::string>* notes) {
  std::vector<std::string> findings, host_findings;
  const std::uint64_t length = members.length();
  const std::uint64_t count = length / kMemberRecordLength;
  if (const std::uint64_t extra = length % kMemberRecordLength; extra != 0) {
    findings.push_back(std::string(kMemberFileName) + ": length " + std::to_string(length) +
                       " is not a multiple of 82 (" + std::to_string(extra) +
                       " bytes past record " + std::to_string(count) + ")");
  }
  const MemberNames names(members);
  std::map<std::string, std::uint64_t> config_gaps;  // text: members it concerns
  std::vector<std::string> gap_order;
  const std::uint64_t users = host_users ? host_users->users() : 0;
  members.each([&](std::uint64_t n, const MemberRecord& r) {
    record_findings(n, r, config, names, findings, config_gaps, gap_order);
    if (host_users && n <= users) {
      const std::string user = host_users->user(n);
      if (trim_right(r.name) != user) {
        host_findings.push_back(who(n, r) + ": " + kHostUserFileName + " user " +
                                std::to_string(n) + " is \"" + escape_bytes(user) + "\"");
      }
    }
  });

  for (std::size_t i = 0; i < old_member_lines.size(); ++i) {
    const std::string name = stored_member_name(old_member_name(trim_left(old_member_lines[i])));
    if (const std::uint64_t first = name.empty() ? 0 : names.first_of(name)) {
      findings.push_back(std::string(kOldMemberFileName) + " line " + std::to_string(i + 1) +
                         ": \"" + escape_bytes(name) + "\" already has record #" +
                         std::to_string(first));
    }
  }
  for (const std::string& text : gap_order) {
    const std::uint64_t concerned = config_gaps[text];
    if (notes) {
      notes->push_back("note: " + text + " (" + std::to_string(concerned) +
                       (concerned == 1 ? " member)" : " members)"));
    }
  }
  if (host_users && users != count) {
    findings.push_back(std::string(kMemberFileName) + " holds " + std::to_string(count) +
                       " records, " + kHostUserFileName + " " + std::to_string(users) + " users");
  }
  findings.insert(findings.end(), host_findings.begin(), host_findings.end());
  return findings;
}

std::vector<std::string> check_board(std::string_view bytes,
                                     const std::vector<std::string>& old_member_lines,
                                     const std::optional<std::string>& host_users,
                                     const Config& config, std::vector<std::string>* notes) {
  const BytesSource members(bytes);
  std::optional<HostBytes> host;
  if (host_users) host.emplace(*host_users);
  return check_members(members, old_member_lines, host ? &*host : nullptr, config, notes);
}

}  // namespace quorvane::editor
