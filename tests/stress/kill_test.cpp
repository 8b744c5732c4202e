// Nodes killed at random moments while other nodes go on calling, and REBUILD runs killed
// the same way. No shared file may go missing or be cut short, no member and no queued file
// may be lost, and the next run must need no cleanup by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "common/member_record.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "tests/stress/stress_board.h"

namespace quorvane::stress {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNodes = 16;
constexpr int kVictims = 10;  // of the nodes of a batch, killed at random moments
constexpr int kMembers = 24;

std::vector<std::string> recovery_lines(const std::string& dir) {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find("VORNAXIL.SND.RCV.") != 0) continue;
    std::vector<std::string> file = lines_of(testing::read_bytes(entry.path().string()));
    // The first line says when the rest is out of the queue; here every line is counted.
    for (std::size_t i = 1; i < file.size(); ++i) lines.push_back(file[i]);
  }
  return lines;
}

// The recovery files left (and their temporaries and second names), each with its lines.
std::string recovery_files(const std::string& dir) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The register of owners may keep names of owners done with: it names, it holds nothing.
    if (name.find("VORNAXIL.SND.") == 0 && name != "VORNAXIL.SND.LCK" && name != "VORNAXIL.SND.RCI")
      found += name + ":\n" + testing::read_bytes(entry.path().string());
  }
  return found;
}

// The description of entry 1 of the first queue menu on a screen.
std::string first_menu_entry(const std::string& screen) {
  const std::size_t menu = screen.find("You have the following files waiting to be downloaded");
  const std::size_t entry = screen.find("\n 1 ", menu);
  const std::size_t arrow = screen.find(" -=> ", entry);
  const std::size_t end = screen.find_first_of("\r\n", arrow + 5);
  if (menu == std::string::npos || entry == std::string::npos || arrow == std::string::npos)
    return "";
  return screen.substr(arrow + 5, end - arrow - 5);
}

class KilledCalls : public ::testing::Test {
 protected:
  KilledCalls() {
    for (int i = 0; i < kMembers; ++i) {
      Member m;
      m.name = "NODE CALLER " + std::to_string(100 + i);
      m.level = StressBoard::levels()[static_cast<std::size_t>(i) % StressBoard::levels().size()];
      members_.push_back(m);
      for (int k = 0; k < 2; ++k) add_queued(m.name);
    }
  }

  void add_queued(const std::string& name) {
    const int k = ++queued_made_[name];
    const std::string line =
        name + "|/FILES/" + std::to_string(k) + ".ZIP|FILE " + std::to_string(k) + "|N|";
    queue_[name].push_back(line);
    ever_queued_.insert(line);
    board_.append("VORNAXIL.SND", line + "\r\n");
  }

  // One batch: every slot called at once; the victims get no keys and are killed at
  // random moments up to `window`, the others remove their first queued file.
  void run_batch(int batch, std::mt19937& rng, int victims, Clock::duration window) {
    std::vector<int> order(kMembers);
    for (int i = 0; i < kMembers; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    order.resize(kNodes);
    std::map<std::string, std::string> removal_of;
    std::string rmv_add;
    for (int i : order) {
      const std::string& name = members_[static_cast<std::size_t>(i)].name;
      add_queued(name);
      removal_of[name] = name + ":1:10:BATCH " + std::to_string(batch);
      rmv_add += removal_of[name] + "\r\n";
    }
    board_.append("VORNAXIL.RMV", rmv_add);

    std::vector<bool> victim(kNodes, false);
    for (int v = 0; v < victims; ++v) victim[static_cast<std::size_t>(v)] = true;
    std::shuffle(victim.begin(), victim.end(), rng);
    std::vector<std::pair<Clock::duration, int>> kills;
    const auto window_us = std::chrono::duration_cast<std::chrono::microseconds>(window).count();
    for (int s = 0; s < kNodes; ++s) {
      if (victim[static_cast<std::size_t>(s)]) {
        kills.emplace_back(
            std::chrono::microseconds(std::uniform_int_distribution<long long>(0, window_us)(rng)),
            s);
      }
    }
    std::sort(kills.begin(), kills.end());

    std::vector<Node> nodes;
    const auto start = Clock::now();
    for (int s = 0; s < kNodes; ++s) {
      const Member& m = members_[static_cast<std::size_t>(order[static_cast<std::size_t>(s)])];
      nodes.push_back(
          board_.start_call(s + 1, s + 1, m, victim[static_cast<std::size_t>(s)] ? "" : "R1Q"));
    }
    for (const auto& [when, s] : kills) {
      std::this_thread::sleep_until(start + when);
      nodes[static_cast<std::size_t>(s)].kill_now();
    }
    for (int s = 0; s < kNodes; ++s) {
      const Member& m = members_[static_cast<std::size_t>(order[static_cast<std::size_t>(s)])];
      const int status = nodes[static_cast<std::size_t>(s)].wait();
      ++calls_;
      if (victim[static_cast<std::size_t>(s)]) {
        if (status == 128 + SIGKILL)
          ++kills_;
        else
          ASSERT_EQ(status, 0) << m.name << ":\n" << nodes[static_cast<std::size_t>(s)].output();
        if (status == 0) established_.insert(m.name);
        continue;
      }
      ASSERT_EQ(status, 0) << "batch " << batch << " " << m.name << ":\n"
                           << nodes[static_cast<std::size_t>(s)].output();
      established_.insert(m.name);
      normal_slots_[s + 1] = m;
      // The menu's first entry was removed: which one that is depends on where dead nodes'
      // entries went back into the queue, so it is read off the screen.
      const std::string removed = first_menu_entry(nodes[static_cast<std::size_t>(s)].output());
      auto& pending = queue_[m.name];
      const auto it = std::find_if(pending.begin(), pending.end(), [&](const std::string& l) {
        return l.ends_with("|" + removed + "|N|");
      });
      // Not pending: a second copy of an entry already removed (a node killed between writing
      // the queue and dropping its recovery file leaves one).
      if (it != pending.end())
        pending.erase(it);
      else
        ASSERT_TRUE(
            ever_queued_.count(m.name + "|/FILES/" + removed.substr(5) + ".ZIP|" + removed + "|N|"))
            << m.name << " removed \"" << removed << "\"";
    }
    check_files(batch, order, victim, removal_of);
  }

  void check_files(int batch, const std::vector<int>& order, const std::vector<bool>& victim,
                   const std::map<std::string, std::string>& removal_of) {
    SCOPED_TRACE("after batch " + std::to_string(batch));
    // No shared file missing or cut short.
    for (const char* name : {"VORNAXIL.DAT", "VORNAXIL.OLD", "VORNAXIL.RMV", "VORNAXIL.SND",
                             "HOST/DAILYLMT.DAT", "HOST/CALLERS.TMP", "VORNAXIL.CFG"}) {
      ASSERT_TRUE(testing::exists(board_.path(name))) << name;
    }
    const std::string members = board_.read("VORNAXIL.DAT");
    EXPECT_EQ(members.size() % kMemberRecordLength, 0u);
    const std::string old_list = board_.read("VORNAXIL.OLD");
    EXPECT_EQ(whole_lines_problem("VORNAXIL.OLD", old_list), "");
    EXPECT_EQ(whole_lines_problem("VORNAXIL.RMV", board_.read("VORNAXIL.RMV")), "");
    EXPECT_EQ(whole_lines_problem("VORNAXIL.SND", board_.read("VORNAXIL.SND")), "");
    EXPECT_EQ(daily_limits_problem(board_.read("HOST/DAILYLMT.DAT")), "");
    EXPECT_EQ(caller_log_problem(board_.read("HOST/CALLERS.TMP")), "");

    // Every member who has had a call stands in the member file or the old-member list.
    std::map<std::string, int> places = member_file_names(members);
    for (const auto& [name, n] : old_list_names(old_list)) places[name] += n;
    for (const std::string& name : established_) EXPECT_GE(places[name], 1) << name << " is lost";
    for (const auto& [name, n] : places) doubles_ = std::max(doubles_, n - 1);

    // The callers that ended normally hold their slots.
    for (int s = 0; s < kNodes; ++s) {
      if (victim[static_cast<std::size_t>(s)]) continue;
      const Member& m = members_[static_cast<std::size_t>(order[static_cast<std::size_t>(s)])];
      const MemberRecord r = board_.member(static_cast<std::uint64_t>(s + 1));
      EXPECT_EQ(trim(r.name), m.name) << "slot " << s + 1;
      EXPECT_EQ(r.slot_marker, "99");
      EXPECT_EQ(r.security_level, m.level);
    }

    // Removal lines: a finished caller's are gone; a killed caller's are all there or all
    // gone (one rewrite takes them), never half.
    const std::map<std::string, int> rmv = line_counts(lines_of(board_.read("VORNAXIL.RMV")));
    for (int s = 0; s < kNodes; ++s) {
      const std::string& name =
          members_[static_cast<std::size_t>(order[static_cast<std::size_t>(s)])].name;
      const auto it = rmv.find(removal_of.at(name));
      const int n = it == rmv.end() ? 0 : it->second;
      if (victim[static_cast<std::size_t>(s)])
        EXPECT_LE(n, 1) << name;
      else
        EXPECT_EQ(n, 0) << name;
    }

    // Queued files: nothing lost (the queue or a dead node's recovery file holds it), nothing
    // made up.
    std::vector<std::string> held = lines_of(board_.read("VORNAXIL.SND"));
    const std::vector<std::string> recovered = recovery_lines(board_.dir());
    held.insert(held.end(), recovered.begin(), recovered.end());
    if (!recovered.empty()) ++kills_in_queue_menu_;
    const std::map<std::string, int> held_counts = line_counts(held);
    for (const auto& [name, lines] : queue_) {
      for (const std::string& l : lines) EXPECT_TRUE(held_counts.count(l)) << "lost: " << l;
    }
    for (const auto& [line, n] : held_counts)
      EXPECT_TRUE(ever_queued_.count(line)) << "made up: " << line;
  }

  StressBoard board_;
  std::vector<Member> members_;
  std::map<std::string, std::deque<std::string>> queue_;
  std::map<std::string, int> queued_made_;
  std::set<std::string> ever_queued_;
  std::set<std::string> established_;
  std::map<int, Member> normal_slots_;
  int calls_ = 0;
  int kills_ = 0;
  int doubles_ = 0;
  int kills_in_queue_menu_ = 0;  // batches after which a dead node's recovery file was left
};

TEST_F(KilledCalls, CallsKilledAtRandomWhileOthersCall) {
  std::mt19937 rng(seed("KilledCalls"));
  const int wanted_kills = long_form() ? 1000 : 100;
  // A first batch without kills shows how long a call takes here.
  const auto t0 = Clock::now();
  run_batch(0, rng, 0, {});
  ASSERT_FALSE(HasFailure());
  auto window = (Clock::now() - t0) * 12 / 10;
  const auto first_window = window;
  int batch = 1;
  for (; kills_ < wanted_kills && batch < wanted_kills; ++batch) {
    const int kills_before = kills_;
    run_batch(batch, rng, kVictims, window);
    if (HasFailure()) break;
    // Most victims ended before their kill: the calls are quicker than the first batch.
    if (kills_ - kills_before < kVictims / 2) window = window * 2 / 3;
    if (window < first_window / 10) window = first_window / 10;
  }
  // The next calls need no cleanup: a batch without kills leaves everything whole, the dead
  // nodes' queued files back in the queue.
  run_batch(batch, rng, 0, {});
  EXPECT_EQ(recovery_files(board_.dir()), "");
  std::cout << "batches " << batch + 1 << ", calls " << calls_ << ", kills " << kills_
            << ", batches leaving a killed node's queued files in recovery " << kills_in_queue_menu_
            << ", kill window "
            << std::chrono::duration_cast<std::chrono::milliseconds>(window).count()
            << " ms, most copies of one member " << doubles_ + 1 << ", temporaries left "
            << temporaries_in(board_.dir()).size() + temporaries_in(board_.host_dir()).size()
            << std::endl;
}

// REBUILD over a shuffled member file with members only in the old-member list and members
// whom the host no longer has; killed at random, several times in a row, while host users
// call on four nodes, then run to its end.
class KilledRebuild : public ::testing::Test {
 protected:
  static constexpr int kUsers = 3000;
  static constexpr int kCallSlots = 16;  // the users who call, in slots 1..16
  static constexpr int kCallers = 4;     // calls during each killed run

  static std::string user_name(int i) { return "HOST USER " + std::to_string(10000 + i); }

  void lay_out(std::mt19937& rng) {
    std::string users;
    for (int i = 1; i <= kUsers; ++i) {
      std::string r(315, '\0');
      const std::string name = user_name(i);
      r[0] = static_cast<char>(name.size());
      r.replace(1, name.size(), name);
      r[114] = static_cast<char>(10 + i % 4 * 10);
      users += r;
    }
    testing::write_bytes(board_.path("SFUSERS.DAT"), users);
    // Nine in ten users have a record somewhere in the member file, one in twenty in the
    // old-member list; a tenth of the records belong to users the host no longer has.
    std::vector<MemberRecord> records;
    std::string old_list;
    universe_.clear();
    for (int i = 1; i <= kUsers + kUsers / 10; ++i) {
      const std::string name = i <= kUsers ? user_name(i) : "GONE MEMBER " + std::to_string(i);
      MemberRecord r = new_member_record(name, static_cast<std::int16_t>(10 + i % 4 * 10), 3);
      const int where = std::uniform_int_distribution<int>(0, 19)(rng);
      if (i <= kUsers && where == 0) {
        old_list += old_member_line(r) + "\r\n";
      } else if (i > kUsers || where > 1) {
        records.push_back(r);
      } else {
        continue;  // found nowhere: gets a default record
      }
      universe_.insert(name);
    }
    std::shuffle(records.begin(), records.end(), rng);
    std::string bytes;
    for (const MemberRecord& r : records) {
      const RecordBytes b = encode_record(r);
      bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    testing::write_bytes(board_.path("VORNAXIL.DAT"), bytes);
    testing::write_bytes(board_.path("VORNAXIL.OLD"), old_list);
    testing::write_bytes(board_.path("VORNAXIL.CFG"), "RATIO=3\r\n");
    std::filesystem::remove(board_.path("VORNAXIL.CHK"));
    std::filesystem::remove(board_.path("USERBACK.CHK"));
  }

  Node start() const {
    // On two machines REBUILD runs on the one that does not run node 1's calls.
    return Node(board_.dir(), {bin("rebuild")}, child_env(), "", board_.path("OUT/rebuild.txt"),
                machine_of_node(2));
  }

  void check(const std::string& when) const {
    SCOPED_TRACE(when);
    const std::string members = testing::read_bytes(board_.path("VORNAXIL.DAT"));
    ASSERT_TRUE(testing::exists(board_.path("VORNAXIL.DAT")));
    ASSERT_TRUE(testing::exists(board_.path("VORNAXIL.OLD")));
    EXPECT_EQ(members.size() % kMemberRecordLength, 0u);
    const std::string old_list = testing::read_bytes(board_.path("VORNAXIL.OLD"));
    EXPECT_EQ(whole_lines_problem("VORNAXIL.OLD", old_list), "");
    EXPECT_EQ(whole_lines_problem("VORNAXIL.CHK", testing::read_bytes(board_.path("VORNAXIL.CHK"))),
              "");
    EXPECT_EQ(whole_lines_problem("USERBACK.CHK", testing::read_bytes(board_.path("USERBACK.CHK"))),
              "");
    std::map<std::string, int> places = member_file_names(members);
    for (const auto& [name, n] : old_list_names(old_list)) places[name] += n;
    int lost = 0;
    for (const std::string& name : universe_) lost += places[name] == 0;
    EXPECT_EQ(lost, 0) << "members in neither the member file nor the old-member list";
  }

  StressBoard board_;  // the data directory, with a host directory for the calls
  std::set<std::string> universe_;
};

TEST_F(KilledRebuild, RunsKilledAtRandomThenOneToTheEnd) {
  std::mt19937 rng(seed("KilledRebuild"));
  const int wanted_kills = long_form() ? 100 : 20;
  constexpr int kInARow = 5;
  lay_out(rng);
  const auto t0 = Clock::now();
  {
    Node timing = start();
    ASSERT_EQ(timing.wait(), 0) << timing.output();
  }
  const auto window_us =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
  int kills = 0, runs = 1, temporaries_left = 0, calls_run = 0;
  while (kills < wanted_kills && runs < wanted_kills * 10) {
    lay_out(rng);
    for (int k = 0; k < kInARow && kills < wanted_kills; ++k) {
      // The kill moment counts from the run's start, not from after the calls have started.
      const auto started = Clock::now();
      Node run = start();
      // Host users call in their own slots meanwhile; they wait for REBUILD's locks.
      std::vector<int> users(kCallSlots);
      for (int i = 0; i < kCallSlots; ++i) users[static_cast<std::size_t>(i)] = i + 1;
      std::shuffle(users.begin(), users.end(), rng);
      std::vector<Node> calls;
      for (int node = 1; node <= kCallers; ++node) {
        const int user = users[static_cast<std::size_t>(node - 1)];
        calls.push_back(
            board_.start_call(node, user, Member{user_name(user), 10 + user % 4 * 10}, ""));
      }
      std::this_thread::sleep_until(
          started + std::chrono::microseconds(
                        std::uniform_int_distribution<long long>(0, window_us * 11 / 10)(rng)));
      run.kill_now();
      const int status = run.wait();
      ++runs;
      if (status == 128 + SIGKILL)
        ++kills;
      else
        ASSERT_EQ(status, 0) << run.output();
      for (Node& call : calls) {
        ASSERT_EQ(call.wait(), 0) << call.output();
        ++calls_run;
      }
      check("after a killed run");
      if (HasFailure()) return;
    }
    // The next run needs no cleanup: it ends normally and aligns the file.
    Node run = start();
    ASSERT_EQ(run.wait(), 0) << run.output();
    ++runs;
    check("after the run to the end");
    const std::string members = testing::read_bytes(board_.path("VORNAXIL.DAT"));
    ASSERT_EQ(members.size(), kUsers * kMemberRecordLength);
    for (int n = 1; n <= kUsers; ++n) {
      const MemberRecord r = decode_record(reinterpret_cast<const unsigned char*>(
          members.data() + static_cast<std::size_t>(n - 1) * kMemberRecordLength));
      ASSERT_EQ(trim(r.name), user_name(n)) << "record " << n;
    }
    // A killed run's temporary stays until the file is next rewritten; harmless, counted.
    temporaries_left += static_cast<int>(temporaries_in(board_.dir()).size());
  }
  EXPECT_GE(kills, wanted_kills) << "the runs ended before their kills";
  std::cout << "rebuild runs " << runs << ", kills " << kills << ", calls meanwhile " << calls_run
            << ", temporaries left behind by killed runs " << temporaries_left << std::endl;
}

}  // namespace
}  // namespace quorvane::stress
