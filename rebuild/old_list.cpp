/*
 * Marks lines as taken instead of erasing them, so that positions in the name index stay valid and
 * both the remaining list and the full one can be produced.
 */
#include "rebuild/old_list.h"

#include <limits>

#include "common/old_member_list.h"
#include "common/text.h"

namespace quorvane {

OldList::OldList(std::vector<std::string> lines) {
  lines_.reserve(lines.size());
  by_name_.reserve(lines.size());
  for (std::string& text : lines) {
    lines_.push_back(Line{std::move(text), 0, false});
    index(lines_.size() - 1);
  }
  live_ = lines_.size();
}

void OldList::index(std::size_t i) {
  by_name_[old_member_name(trim_left(lines_[i].text))].push_back(i);
}

std::vector<std::string> OldList::take(const std::string& name) {
  // Counted before any line leaves, because the state reports what the search read, not what
  // remains.
  const std::size_t read = live_;
  ++searches_;
  std::vector<std::string> taken;
  if (auto it = by_name_.find(name); it != by_name_.end()) {
    for (std::size_t i : it->second) {
      taken.push_back(trim_left(lines_[i].text));
      lines_[i].taken = true;
    }
    live_ -= it->second.size();
    // Without this a second search for the name would take the same lines again and lower live_
    // twice.
    by_name_.erase(it);
  }
  state_ = read == 0 ? -1
                     : static_cast<int>(std::min<std::size_t>(
                           read, static_cast<std::size_t>(std::numeric_limits<int>::max())));
  return taken;
}

void OldList::add(std::string line) {
  lines_.push_back(Line{std::move(line), searches_, false});
  index(lines_.size() - 1);
  ++live_;
  ++added_;
}

std::vector<std::string> OldList::final_lines() const {
  std::vector<std::string> out;
  out.reserve(live_);
  for (const Line& line : lines_) {
    if (line.taken) continue;
    // A line added after two searches is trimmed only if a third has run; until then it keeps its
    // leading blanks.
    out.push_back(searches_ > line.searches_before ? trim_left(line.text) : line.text);
  }
  return out;
}

std::vector<std::string> OldList::all_lines() const {
  std::vector<std::string> out;
  out.reserve(lines_.size());
  for (const Line& line : lines_) out.push_back(line.text);
  return out;
}

}  // namespace quorvane
