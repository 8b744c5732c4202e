#include "editor/list_check.h"

#include "common/list_lines.h"
#include "common/member_record.h"
#include "common/text.h"
#include "editor/board.h"
#include "editor/values.h"

namespace quorvane::editor {

ListCheck::ListCheck(const std::vector<std::string>& queue,
                     const std::vector<std::string>& removals,
                     const std::function<std::string(const std::string& path)>& file_problem) {
  auto where = [](const char* file, std::size_t i) {
    return std::string(file) + " line " + std::to_string(i + 1);
  };
  for (std::size_t i = 0; i < queue.size(); ++i) {
    if (trim(queue[i]).empty()) continue;  // a call drops empty lines
    const std::optional<QueueLine> q = parse_queue_line(queue[i]);
    if (!q) {
      findings_.push_back(where(kQueueFileName, i) + ": \"" + escape_bytes(queue[i]) +
                          "\" is no entry (NAME|PATH|DESCRIPTION|FLAG|, no field empty); "
                          "calls keep it for ever");
      continue;
    }
    if (q->flag != "S") {
      if (const std::string problem = file_problem(q->path); !problem.empty())
        findings_.push_back(where(kQueueFileName, i) + ": " + escape_bytes(problem));
    }
    unmatched_[stored_member_name(q->name)].push_back(where(kQueueFileName, i));
  }
  for (std::size_t i = 0; i < removals.size(); ++i) {
    const std::optional<RemovalLine> r = parse_removal_line(removals[i]);
    if (!r) {
      findings_.push_back(where(kRemovalListName, i) + ": \"" + escape_bytes(removals[i]) +
                          "\" is no entry (NAME:FILES:KB:NOTE, the first three not empty); "
                          "calls keep it for ever");
      continue;
    }
    unmatched_[stored_member_name(r->name)].push_back(where(kRemovalListName, i));
  }
}

void ListCheck::member_holds(std::string_view stored_name) {
  if (!unmatched_.empty()) unmatched_.erase(upper(stored_name));
}

std::vector<std::string> ListCheck::findings() const {
  std::vector<std::string> all = findings_;
  for (const auto& [name, lines] : unmatched_) {
    for (const std::string& line : lines)
      all.push_back(line + ": no member record holds the name \"" + escape_bytes(name) + "\"");
  }
  return all;
}

}  // namespace quorvane::editor
