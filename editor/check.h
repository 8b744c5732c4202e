// `check`: what in the board's files would hurt a call or a rebuild, one finding per line.
// The member file is read twice in order and never held whole: once for the names, once for
// the findings, so that memory stays small at any board size.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/member_record.h"

namespace quorvane::editor {

// The member file as check reads it.
class MemberSource {
 public:
  virtual ~MemberSource() = default;
  virtual std::uint64_t length() const = 0;  // bytes
  // Visits every whole record in number order.
  virtual void each(const std::function<void(std::uint64_t, const MemberRecord&)>& visit) const = 0;
  virtual MemberRecord read(std::uint64_t n) const = 0;
};

// The host's user file as check reads it: its user count and user n's searched name (asked
// in number order).
class HostSource {
 public:
  virtual ~HostSource() = default;
  virtual std::uint64_t users() const = 0;
  virtual std::string user(std::uint64_t n) const = 0;
};

// `old_member_lines` is the old-member list, `host_users` the host's user file when the
// board has one; `config` gives the status texts. Empty result: nothing found. A gap in the
// configuration (a status no TYPEnn text names) is no problem of the board's: it goes to
// `notes`, once per text with the members it concerns.
std::vector<std::string> check_members(const MemberSource& members,
                                       const std::vector<std::string>& old_member_lines,
                                       const HostSource* host_users, const Config& config,
                                       std::vector<std::string>* notes = nullptr);

// The same over files held in memory: `member_bytes` the whole member file, `host_users`
// the host's user file.
std::vector<std::string> check_board(std::string_view member_bytes,
                                     const std::vector<std::string>& old_member_lines,
                                     const std::optional<std::string>& host_users,
                                     const Config& config = Config(),
                                     std::vector<std::string>* notes = nullptr);

}  // namespace quorvane::editor
