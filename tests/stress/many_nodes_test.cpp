// Sixteen nodes calling at once on one board, round after round: callers of four levels take
// each other's slots, so members are displaced into the old-member list, moved and restored;
// each has removal entries and queued files. After every round each file must be exactly
// what the calls made of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "common/member_record.h"
#include "common/text.h"
#include "tests/stress/stress_board.h"

namespace quorvane::stress {
namespace {

constexpr int kNodes = 16;    // calls at once, one slot each
constexpr int kMembers = 24;  // more members than slots: a round displaces some

std::string queue_line(const std::string& name, int k) {
  return name + "|/FILES/" + name + "-" + std::to_string(k) + ".ZIP|FILE " + std::to_string(k) +
         "|N|";
}

class ManyNodes : public ::testing::Test {
 protected:
  ManyNodes() {
    for (int i = 0; i < kMembers; ++i) {
      Member m;
      m.name = "CALLER " + std::string(i < 9 ? "0" : "") + std::to_string(i + 1);
      m.level = StressBoard::levels()[static_cast<std::size_t>(i) % StressBoard::levels().size()];
      members_.push_back(m);
      for (int k = 0; k < 2; ++k) add_queued(m.name);
    }
    // Lines that belong to nobody stay in the lists forever.
    board_.write("VORNAXIL.RMV", "NOBODY AT ALL:1:1:KEEP\r\nNOT A REMOVAL LINE\r\n");
    removal_others_ = {"NOBODY AT ALL:1:1:KEEP", "NOT A REMOVAL LINE"};
    board_.append("VORNAXIL.SND", "NOBODY AT ALL|/FILES/X.ZIP|KEEP|N|\r\n");
    queue_others_ = {"NOBODY AT ALL|/FILES/X.ZIP|KEEP|N|"};
  }

  void add_queued(const std::string& name) {
    const int k = ++queued_made_[name];
    queue_[name].push_back(queue_line(name, k));
    board_.append("VORNAXIL.SND", queue_line(name, k) + "\r\n");
  }
  void add_removal(const std::string& name, int round) {
    const std::string line = name + ":1:10:ROUND " + std::to_string(round);
    removals_[name].push_back(line);
    board_.append("VORNAXIL.RMV", "  " + line + "  \r\n");  // read trimmed
  }

  // One round: the chosen members call at once in slots 1..16.
  void run_round(int round, std::mt19937& rng) {
    std::vector<int> order(kMembers);
    for (int i = 0; i < kMembers; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    order.resize(kNodes);
    for (int i : order) {
      add_removal(members_[static_cast<std::size_t>(i)].name, round);
      add_queued(members_[static_cast<std::size_t>(i)].name);
    }
    // A member not called this round also gets a removal line, which must wait for it.
    std::set<int> called(order.begin(), order.end());
    for (int i = 0; i < kMembers; ++i) {
      if (!called.count(i) && std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
        add_removal(members_[static_cast<std::size_t>(i)].name, round);
      }
    }

    std::vector<Node> nodes;
    for (int s = 0; s < kNodes; ++s) {
      nodes.push_back(board_.start_call(
          s + 1, s + 1, members_[static_cast<std::size_t>(order[static_cast<std::size_t>(s)])],
          "R1Q"));
    }
    for (int s = 0; s < kNodes; ++s) {
      const Member& m = members_[static_cast<std::size_t>(order[static_cast<std::size_t>(s)])];
      const int status = nodes[static_cast<std::size_t>(s)].wait();
      ASSERT_EQ(status, 0) << "round " << round << " " << m.name << ":\n"
                           << nodes[static_cast<std::size_t>(s)].output();
      ++calls_;
      slot_holder_[s + 1] = m.name;
      // The door file: the removal lowered the upload counters by what was listed.
      const int removed = static_cast<int>(removals_[m.name].size());
      const std::vector<std::string> door = board_.door_file(s + 1);
      ASSERT_GE(door.size(), 29u);
      EXPECT_EQ(door[11], std::to_string(std::max(1, 50 - removed)))
          << m.name << " round " << round;
      EXPECT_EQ(door[28], std::to_string(std::max(1, 5000 - 10 * removed))) << m.name;
      removals_[m.name].clear();
      if (removed > 0) ++removal_logs_;
      // The menu removed the first queued file; the rest went back.
      queue_[m.name].pop_front();
    }
    check_files(round);
  }

  void check_files(int round) {
    SCOPED_TRACE("after round " + std::to_string(round));
    const std::string members = board_.read("VORNAXIL.DAT");
    ASSERT_EQ(members.size(), kNodes * kMemberRecordLength);
    for (const auto& holder : slot_holder_) {
      const auto slot = holder.first;
      const std::string& name = holder.second;
      const MemberRecord r = board_.member(static_cast<std::uint64_t>(slot));
      ASSERT_EQ(trim(r.name), name) << "slot " << slot;
      EXPECT_EQ(r.slot_marker, "99") << name;
      const Member& m = *std::find_if(members_.begin(), members_.end(),
                                      [&](const Member& x) { return x.name == name; });
      EXPECT_EQ(r.security_level, m.level) << name;
      EXPECT_EQ(r.ratio, 3) << name;
      // Once a member has a record, every later call leaves it as it was.
      const std::string bytes = members.substr(
          static_cast<std::size_t>(slot - 1) * kMemberRecordLength, kMemberRecordLength);
      if (auto it = record_of_.find(name); it != record_of_.end()) {
        EXPECT_EQ(bytes, it->second) << name << " changed";
      } else {
        record_of_[name] = bytes;
      }
    }
    // Every member that has called stands exactly once: in its slot or in the list.
    const std::string old_list = board_.read("VORNAXIL.OLD");
    EXPECT_EQ(whole_lines_problem("VORNAXIL.OLD", old_list), "");
    std::map<std::string, int> places = member_file_names(members);
    for (const auto& [name, n] : old_list_names(old_list)) places[name] += n;
    for (const auto& [name, bytes] : record_of_) EXPECT_EQ(places[name], 1) << name;
    EXPECT_EQ(places.size(), record_of_.size());

    // Removal list: the lines of members yet to call, and the lines of nobody.
    std::vector<std::string> want_removals = removal_others_;
    for (const auto& [name, lines] : removals_)
      want_removals.insert(want_removals.end(), lines.begin(), lines.end());
    const std::string rmv = board_.read("VORNAXIL.RMV");
    EXPECT_EQ(whole_lines_problem("VORNAXIL.RMV", rmv), "");
    EXPECT_EQ(line_counts(lines_of(rmv)), line_counts(want_removals));

    // Queue: every entry not removed, once, each member's in the order they were queued.
    std::vector<std::string> want_queue = queue_others_;
    for (const auto& [name, lines] : queue_)
      want_queue.insert(want_queue.end(), lines.begin(), lines.end());
    const std::string snd = board_.read("VORNAXIL.SND");
    EXPECT_EQ(whole_lines_problem("VORNAXIL.SND", snd), "");
    const std::vector<std::string> queue_lines = lines_of(snd);
    EXPECT_EQ(line_counts(queue_lines), line_counts(want_queue));
    for (const auto& [name, lines] : queue_) {
      std::vector<std::string> in_file;
      for (const std::string& l : queue_lines)
        if (l.compare(0, name.size() + 1, name + "|") == 0) in_file.push_back(l);
      EXPECT_EQ(in_file, std::vector<std::string>(lines.begin(), lines.end())) << name;
    }

    EXPECT_EQ(daily_limits_problem(board_.read("HOST/DAILYLMT.DAT")), "");
    const std::string log = board_.read("HOST/CALLERS.TMP");
    EXPECT_EQ(caller_log_problem(log), "");
    int removal_lines = 0;
    for (const std::string& l : lines_of(log))
      removal_lines += l.find("Removed Upload Credit of") != std::string::npos;
    EXPECT_EQ(removal_lines, removal_logs_);
    EXPECT_EQ(temporaries_in(board_.dir()), std::vector<std::string>{});
    EXPECT_EQ(temporaries_in(board_.host_dir()), std::vector<std::string>{});
    EXPECT_FALSE(testing::exists(board_.path("VORNAXIL.ERR"))) << board_.read("VORNAXIL.ERR");
  }

  StressBoard board_;
  std::vector<Member> members_;
  std::map<std::string, std::deque<std::string>> queue_;
  std::map<std::string, int> queued_made_;
  std::map<std::string, std::vector<std::string>> removals_;
  std::vector<std::string> removal_others_, queue_others_;
  std::map<int, std::string> slot_holder_;
  std::map<std::string, std::string> record_of_;
  int removal_logs_ = 0;
  int calls_ = 0;
};

TEST_F(ManyNodes, SixteenCallsAtOnceRoundAfterRound) {
  std::mt19937 rng(seed("ManyNodes"));
  const int rounds = long_form() ? 50 : 5;
  for (int round = 1; round <= rounds; ++round) {
    run_round(round, rng);
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  std::cout << "rounds " << rounds << ", calls " << calls_ << std::endl;
}

}  // namespace
}  // namespace quorvane::stress
