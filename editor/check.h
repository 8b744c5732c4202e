// `check`: what in the board's files would hurt a call or a rebuild, one finding per line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"

namespace quorvane::editor {

// `member_bytes` is the whole member file, `old_member_lines` the old-member list and
// `host_users` the host's user file when the board has one; `config` gives the status texts.
// Empty result: nothing found. A gap in the configuration (a status no TYPEnn text names) is
// no problem of the board's: it goes to `notes`, once per text with the members it concerns.
std::vector<std::string> check_board(std::string_view member_bytes,
                                     const std::vector<std::string>& old_member_lines,
                                     const std::optional<std::string>& host_users,
                                     const Config& config = Config(),
                                     std::vector<std::string>* notes = nullptr);

}  // namespace quorvane::editor
