// What `check` finds in the two list files: every line a call would pass over and keep for
// ever, a queued file that is not there, and a name no member record holds.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::editor {

class ListCheck {
 public:
  // `queue` and `removals` are the lines of VORNAXIL.SND and VORNAXIL.RMV; `file_problem`
  // says why a queued path names no file a call could send ("" when it does).
  ListCheck(const std::vector<std::string>& queue, const std::vector<std::string>& removals,
            const std::function<std::string(const std::string& path)>& file_problem);

  // A "99" record holds this stored name: no line naming it is reported.
  void member_holds(std::string_view stored_name);

  // The findings: the lines' own, then each line whose name no record held.
  std::vector<std::string> findings() const;

 private:
  std::vector<std::string> findings_;
  std::map<std::string, std::vector<std::string>> unmatched_;  // stored name -> "FILE line N"
};

}  // namespace quorvane::editor
