// The old-member list VORNAXIL.OLD as REBUILD searches it, held in memory: its lines in file
// order, an index by the name field, the old-list state, and the lines the run keeps for
// records it would otherwise lose. Written back once, at the end of the run.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvane {

class OldList {
 public:
  explicit OldList(std::vector<std::string> lines);

  // 0 at start; after a search the number of lines it read, -1 when it read none.
  int state() const { return state_; }
  // Whether a user not found in the member file searches the list now: while the state is
  // 0 or more, and afterwards for lines the run has added since.
  bool searched_now() const { return state_ >= 0 || live_ > 0; }
  // One search: every line whose name field (leading blanks of the line removed) equals the
  // name leaves the list; returns those lines, leading blanks removed, in file order.
  std::vector<std::string> take(const std::string& name);
  // A line the run adds at the end of the list.
  void add(std::string line);
  bool added_any() const { return added_ > 0; }
  bool searched_any() const { return searches_ > 0; }

  // The list as the file holds it after the run: kept lines lose their leading blanks once
  // a search has read them.
  std::vector<std::string> final_lines() const;
  // The lines as read plus every line the run added, none removed.
  std::vector<std::string> all_lines() const;

 private:
  struct Line {
    std::string text;
    std::uint64_t searches_before = 0;  // searches done before the line was in the list
    bool taken = false;
  };
  void index(std::size_t i);

  std::vector<Line> lines_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
  std::uint64_t searches_ = 0;
  std::size_t live_ = 0;
  std::size_t added_ = 0;
  int state_ = 0;
};

}  // namespace quorvane
