// Power cuts at every instant of a run. Each run is traced (every write, flush, rename, link
// and unlink, with its data) by a preloaded shim; the trace is then replayed into every state
// a power cut could leave on disk after each operation, the way LevelDB's fault-injection
// test keeps each file's flushed length and the names made since a directory's last flush:
//  - the names: what the flushed directories hold, plus each prefix of the later changes
//    (so an unflushed rename or creation can be undone, in the order they were made);
//  - the data: every file as written, or every file as last flushed, or one file as last
//    flushed while the others stay as written;
//  - a torn write: the last unflushed in-place write of a file that crosses a 4096-byte
//    block keeps only its first or only its second part.
// In each state the checks of the run must hold, as the next program sees the files (the
// member file's journal replayed first).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "common/journal_entry.h"
#include "common/member_file.h"
#include "common/member_record.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "tests/stress/stress_board.h"

namespace quorvane::stress {
namespace {

constexpr std::size_t kBlock = 4096;
const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

using Files = std::map<std::string, std::string>;  // path below the board -> bytes

struct Op {
  std::string kind, path, to;
  std::uint64_t inode = 0;
  long long offset = 0;
  std::string data;
};

std::string unhex(const std::string& hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(v(hex[i]) * 16 + v(hex[i + 1]));
  return out;
}

std::vector<Op> read_trace(const std::string& text) {
  std::vector<Op> ops;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      f.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    Op op;
    op.kind = f[0];
    op.path = f.size() > 1 ? f[1] : "";
    if (op.kind == "create" || op.kind == "fsync" || op.kind == "unlink") {
      op.inode = std::stoull(f.at(2));
    } else if (op.kind == "write") {
      op.inode = std::stoull(f.at(2));
      op.offset = std::stoll(f.at(3));
      op.data = unhex(f.at(4));
    } else if (op.kind == "trunc") {
      op.inode = std::stoull(f.at(2));
      op.offset = std::stoll(f.at(3));
    } else if (op.kind == "rename" || op.kind == "link") {
      op.to = f.at(2);
      op.inode = std::stoull(f.at(3));
    }
    ops.push_back(std::move(op));
  }
  return ops;
}

std::string parent_of(const std::string& rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? "" : rel.substr(0, slash);
}

// A state of the disk as one run changed it, and the states a power cut could leave.
class DiskModel {
 public:
  struct Inode {
    std::string content, flushed;
    // The last write, for tearing: where, and the bytes it replaced (in place only).
    bool torn_candidate = false;
    std::size_t write_at = 0;
    std::string replaced, written;
  };
  struct NameChange {
    std::string kind, a, b;  // create a / rename a b / link a b / unlink a
    int inode = -1;
    bool flushed = false;
  };

  explicit DiskModel(const std::string& root) : root_(root) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      const std::string rel = std::filesystem::relative(e.path(), root).string();
      if (rel.rfind("OUT/", 0) == 0) continue;
      const int id = new_inode(testing::read_bytes(e.path().string()));
      inodes_[id].flushed = inodes_[id].content;
      initial_names_[rel] = id;
      struct stat st {};
      if (::stat(e.path().c_str(), &st) == 0) real_[st.st_ino] = id;
    }
    names_ = initial_names_;
  }

  // The path below the board, or "" for a file elsewhere.
  std::string rel(const std::string& absolute) const {
    const std::string prefix = root_ + "/";
    if (absolute.rfind(prefix, 0) != 0) return "";
    std::string r = absolute.substr(prefix.size());
    while (r.rfind("./", 0) == 0) r = r.substr(2);
    for (std::size_t at; (at = r.find("/./")) != std::string::npos;) r.erase(at, 2);
    return r.rfind("OUT/", 0) == 0 ? "" : r;
  }

  void apply(const Op& op) {
    const std::string a = rel(op.path);
    if (op.kind == "dsync") {
      for (NameChange& c : changes_) {
        if (parent_of(c.a) == a || (!c.b.empty() && parent_of(c.b) == a)) c.flushed = true;
      }
      return;
    }
    if (a.empty() && op.kind != "rename" && op.kind != "link") return;
    if (op.kind == "create") {
      const int id = new_inode("");
      real_[op.inode] = id;
      names_[a] = id;
      changes_.push_back({"create", a, "", id});
    } else if (op.kind == "write" || op.kind == "trunc") {
      const int id = inode_of(a, op.inode);
      if (id < 0) return;
      Inode& node = inodes_[id];
      if (op.kind == "trunc") {
        node.content.resize(static_cast<std::size_t>(op.offset), '\0');
        node.torn_candidate = false;
      } else {
        const auto at = static_cast<std::size_t>(op.offset);
        const bool in_place = at + op.data.size() <= node.content.size();
        node.torn_candidate = in_place && at / kBlock != (at + op.data.size() - 1) / kBlock;
        if (node.content.size() < at + op.data.size())
          node.content.resize(at + op.data.size(), '\0');
        node.write_at = at;
        node.replaced = node.content.substr(at, op.data.size());
        node.written = op.data;
        node.content.replace(at, op.data.size(), op.data);
      }
    } else if (op.kind == "fsync") {
      const int id = inode_of(a, op.inode);
      if (id >= 0) {
        inodes_[id].flushed = inodes_[id].content;
        inodes_[id].torn_candidate = false;
      }
    } else if (op.kind == "rename" || op.kind == "link") {
      const std::string b = rel(op.to);
      const auto it = names_.find(a);
      if (it == names_.end() || b.empty()) return;
      const int id = it->second;
      if (op.kind == "rename") names_.erase(it);
      names_[b] = id;
      changes_.push_back({op.kind, a, b, id});
    } else if (op.kind == "unlink") {
      if (names_.erase(a) > 0) changes_.push_back({"unlink", a, "", -1});
    }
  }

  // Every state a power cut could leave now, without repeats of earlier ones.
  // `thorough` adds every prefix of the name changes combined with each file as flushed.
  void each_crash_state(const std::function<void(const Files&, const std::string& how)>& check,
                        bool thorough) {
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < changes_.size(); ++i)
      if (!changes_[i].flushed) pending.push_back(i);
    for (std::size_t kept = 0; kept <= pending.size(); ++kept) {
      const std::map<std::string, int> names = names_with(pending, kept);
      const std::string how = "names: " + std::to_string(kept) + " of " +
                              std::to_string(pending.size()) + " unflushed changes kept; data ";
      for (bool flushed_only : {false, true})
        offer(files_of(names, flushed_only, -1), check,
              how + (flushed_only ? "as flushed" : "as written"));
      for (const auto& [id, node] : thorough ? inodes_ : std::map<int, Inode>{}) {
        if (node.content != node.flushed)
          offer(files_of(names, false, id), check,
                how + "as written but inode " + std::to_string(id) + " as flushed");
      }
    }
    for (const auto& [id, node] : inodes_) {
      if (node.content == node.flushed) continue;
      offer(files_of(names_, false, id), check, "one file as flushed: inode " + std::to_string(id));
      if (!node.torn_candidate) continue;
      const std::size_t boundary = (node.write_at / kBlock + 1) * kBlock - node.write_at;
      for (int variant = 0; variant < 4; ++variant) {
        const bool first_part = variant % 2 == 0;
        Files files = files_of(names_, variant >= 2, -1);
        std::string content = node.content;
        if (first_part)
          content.replace(node.write_at + boundary, node.written.size() - boundary,
                          node.replaced.substr(boundary));
        else
          content.replace(node.write_at, boundary, node.replaced.substr(0, boundary));
        for (const auto& [name, n] : names_)
          if (n == id) files[name] = content;
        offer(files, check,
              std::string("torn write: ") + (first_part ? "first" : "second") +
                  " part only, inode " + std::to_string(id) +
                  (variant >= 2 ? ", other files as flushed" : ", other files as written"));
      }
    }
  }

  // The contents each name had at each instant of the run so far (absent as "\x01").
  void note_versions(std::map<std::string, std::set<std::string>>& versions) const {
    for (const auto& [name, id] : names_) versions[name].insert(inodes_.at(id).content);
  }
  const std::map<std::string, int>& names() const { return names_; }
  std::string content_of(const std::string& name) const {
    const auto it = names_.find(name);
    return it == names_.end() ? "" : inodes_.at(it->second).content;
  }
  std::string initial_content(const std::string& name) const {
    const auto it = initial_names_.find(name);
    return it == initial_names_.end() ? "" : inodes_.at(it->second).flushed;
  }
  // The inode a state's name stands for, and the inode a real inode number stood for.
  int model_inode_of_real(std::uint64_t real) const {
    const auto it = real_.find(real);
    return it == real_.end() ? -1 : it->second;
  }
  int inode_named(const std::map<std::string, int>& names, const std::string& name) const {
    const auto it = names.find(name);
    return it == names.end() ? -1 : it->second;
  }
  std::size_t states_offered() const { return seen_.size(); }
  std::map<std::string, int> last_names;  // the names of the state last offered

 private:
  int new_inode(std::string content) {
    const int id = next_id_++;
    inodes_[id].content = std::move(content);
    return id;
  }
  int inode_of(const std::string& name, std::uint64_t real) const {
    const auto it = names_.find(name);
    if (it != names_.end()) return it->second;
    return model_inode_of_real(real);
  }
  std::map<std::string, int> names_with(const std::vector<std::size_t>& pending,
                                        std::size_t kept) const {
    std::set<std::size_t> dropped(pending.begin() + static_cast<long>(kept), pending.end());
    std::map<std::string, int> names = initial_names_;
    for (std::size_t i = 0; i < changes_.size(); ++i) {
      if (dropped.count(i)) continue;
      const NameChange& c = changes_[i];
      if (c.kind == "create") {
        names[c.a] = c.inode;
      } else if (c.kind == "unlink") {
        names.erase(c.a);
      } else if (names.count(c.a)) {
        const int id = names[c.a];
        if (c.kind == "rename") names.erase(c.a);
        names[c.b] = id;
      }
    }
    return names;
  }
  Files files_of(const std::map<std::string, int>& names, bool flushed_only, int flushed_one) {
    Files files;
    for (const auto& [name, id] : names) {
      const Inode& node = inodes_.at(id);
      files[name] = flushed_only || id == flushed_one ? node.flushed : node.content;
    }
    last_names = names;
    return files;
  }
  void offer(const Files& files, const std::function<void(const Files&, const std::string&)>& check,
             const std::string& how) {
    std::string key;
    for (const auto& [name, bytes] : files) key += name + '\0' + bytes + '\0';
    for (const auto& [name, id] : last_names) key += name + '=' + std::to_string(id) + '\0';
    if (!seen_.insert(std::hash<std::string>{}(key)).second) return;
    check(files, how);
  }

  std::string root_;
  std::map<int, Inode> inodes_;
  std::map<std::string, int> initial_names_, names_;
  std::vector<NameChange> changes_;
  std::map<std::uint64_t, int> real_;
  int next_id_ = 0;
  std::set<std::size_t> seen_;
};

// What the checks of a state may ask about the run.
struct StateView {
  const Files& files;
  const DiskModel& model;
  const std::map<std::string, std::set<std::string>>& versions;

  std::string file(const std::string& name) const {
    const auto it = files.find(name);
    return it == files.end() ? "" : it->second;
  }
  bool has(const std::string& name) const { return files.count(name) > 0; }
  std::string before(const std::string& name) const { return model.initial_content(name); }
  // The lines of the recovery files of `list` that are in force in this state: a file whose
  // first line is "T <inode> <slot>" unless the list is still that inode, "B <inode> <slot>"
  // only while it is. The files are those the register names (found by exact names).
  std::vector<std::string> recovered(const std::string& list) const {
    std::vector<std::string> lines;
    const int list_inode = model.inode_named(model.last_names, list);
    const std::string prefix = list + ".RCV.";
    std::set<std::string> registered;
    for (const std::string& owner : lines_of(file(list + ".RCI"))) registered.insert(owner);
    for (const auto& [name, bytes] : files) {
      if (name.rfind(prefix, 0) != 0 || !registered.count(name.substr(prefix.size()))) continue;
      std::vector<std::string> file_lines = lines_of(bytes);
      if (file_lines.empty()) continue;
      const std::string& head = file_lines.front();
      const std::size_t space = head.find(' ', 2);
      if (head.size() < 5 || (head[0] != 'T' && head[0] != 'B') || space == std::string::npos)
        continue;
      const int named = model.model_inode_of_real(std::stoull(head.substr(2, space - 2)));
      if (head[0] == 'T' ? named == list_inode : named != list_inode) continue;
      for (std::size_t i = 1; i < file_lines.size(); ++i) lines.push_back(file_lines[i]);
    }
    return lines;
  }
};

struct TracedRun {
  std::string what;
  std::function<void(const std::string& dir)> lay_out;
  std::vector<std::string> argv;
  std::string keys;
  std::vector<std::string> text_files;  // whole CR LF lines, and each an instant's content
  bool member_records = true;  // VORNAXIL.DAT is a member file (else: a whole instant's content)
  std::function<std::string(const StateView&)> check;  // "" when the state is sound
};

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Result {
  std::size_t operations = 0, states = 0, failures = 0, tolerated = 0;
};

// Runs once under the tracer, then checks every crash state after every operation.
Result explore(const TracedRun& run, bool thorough) {
  Result result;
  testing::ScratchDir scratch;
  const std::string dir = std::filesystem::canonical(scratch.path()).string();
  std::filesystem::create_directory(dir + "/OUT");
  run.lay_out(dir);
  DiskModel model(dir);

  // Member names before the run, in the member file and the old-member list.
  auto names_in = [](const std::string& dat, const std::string& old) {
    std::set<std::string> names;
    for (const auto& [n, c] : member_file_names(dat)) names.insert(n);
    for (const auto& [n, c] : old_list_names(old)) names.insert(n);
    return names;
  };
  const std::set<std::string> members_before = names_in(testing::read_bytes(dir + "/VORNAXIL.DAT"),
                                                        testing::read_bytes(dir + "/VORNAXIL.OLD"));
  std::map<std::string, std::set<std::string>> versions;
  std::map<std::uint64_t, std::set<std::string>> record_versions;
  auto note_records = [&](const std::string& dat) {
    for (std::size_t off = 0; off + kMemberRecordLength <= dat.size(); off += kMemberRecordLength)
      record_versions[off / kMemberRecordLength].insert(dat.substr(off, kMemberRecordLength));
  };
  note_records(testing::read_bytes(dir + "/VORNAXIL.DAT"));

  const std::string trace = dir + "/OUT/trace";
  Node node(dir, run.argv,
            child_env({"LD_PRELOAD=" + std::string(QUORVANE_TRACE_SHIM) + ":" + kFakeTime,
                       "FAKETIME=2026-12-22 10:30:00", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                       "QUORVANE_TRACE=" + trace, "QUORVANE_LOCAL=none"}),
            run.keys, dir + "/OUT/screen");
  EXPECT_EQ(node.wait(), 0) << run.what << ":\n" << node.output();
  const std::vector<Op> ops = read_trace(testing::read_bytes(trace));
  result.operations = ops.size();
  EXPECT_GT(ops.size(), 3u) << run.what << ": nothing traced";

  // The member file stays the same inode through these runs, so its journal can be replayed
  // in place: the state's member file and journal are put there and the real replay runs.
  const std::string dat = dir + "/VORNAXIL.DAT";
  const bool replaced_member_file = run.argv[0].find("vornaxil") == std::string::npos &&
                                    run.argv[0].find("bracklen") == std::string::npos;
  auto as_next_program_sees = [&](Files files) {
    if (replaced_member_file || !files.count("VORNAXIL.DAT")) return files;
    testing::write_bytes(dat, files["VORNAXIL.DAT"]);  // in place: the same inode
    if (files.count("VORNAXIL.DAT.JNL"))
      testing::write_bytes(dat + ".JNL", files["VORNAXIL.DAT.JNL"]);
    else
      std::filesystem::remove(dat + ".JNL");
    MemberFile::replay_journal(dat);
    files["VORNAXIL.DAT"] = testing::read_bytes(dat);
    return files;
  };

  // What each file and each record held at every instant of the run: the contents a state
  // may show (a journal replayed early shows a record's next content).
  {
    DiskModel whole_run = model;
    whole_run.note_versions(versions);
    for (const Op& op : ops) {
      whole_run.apply(op);
      whole_run.note_versions(versions);
      note_records(whole_run.content_of("VORNAXIL.DAT"));
    }
  }
  for (std::size_t k = 0; k <= ops.size(); ++k) {
    if (k > 0) model.apply(ops[k - 1]);
    model.each_crash_state(
        [&](const Files& raw, const std::string& how) {
          ++result.states;
          const Files files = as_next_program_sees(raw);
          const StateView view{files, model, versions};
          std::string problem;
          auto fail = [&](const std::string& p) {
            if (problem.empty()) problem = p;
          };
          const std::string members = view.file("VORNAXIL.DAT");
          if (!run.member_records && !versions["VORNAXIL.DAT"].count(members))
            fail("VORNAXIL.DAT holds what it never held at any instant");
          if (run.member_records && members.size() % kMemberRecordLength != 0)
            fail("VORNAXIL.DAT holds a part record");
          for (std::size_t off = 0;
               run.member_records && off + kMemberRecordLength <= members.size();
               off += kMemberRecordLength) {
            const std::string r = members.substr(off, kMemberRecordLength);
            if (!record_versions[off / kMemberRecordLength].count(r))
              fail("record " + std::to_string(off / kMemberRecordLength + 1) + " is torn");
          }
          for (const std::string& name :
               run.member_records ? members_before : std::set<std::string>{}) {
            if (!names_in(members, view.file("VORNAXIL.OLD")).count(name))
              fail(name + " is in neither VORNAXIL.DAT nor VORNAXIL.OLD");
          }
          for (const auto& [name, bytes] : files) {
            bool text = false;
            for (const std::string& t : run.text_files)
              text = text || name == t || (t.back() == '/' && name.rfind(t, 0) == 0) ||
                     name.rfind(t + ".RCV.", 0) == 0;
            if (!text) continue;
            if (std::string p = whole_lines_problem(name, bytes); !p.empty()) fail(p);
            if (name.find(".RCV.") == std::string::npos && !versions[name].count(bytes))
              fail(name + " holds what it never held at any instant");
          }
          if (run.check) {
            const std::string p = run.check(view);
            if (p.rfind("tolerated:", 0) == 0)
              ++result.tolerated;
            else if (!p.empty())
              fail(p);
          }
          if (!problem.empty()) {
            ++result.failures;
            if (result.failures <= 5) {
              ADD_FAILURE() << run.what << ": after operation " << k << " of " << ops.size() << " ("
                            << (k ? ops[k - 1].kind + " " + ops[k - 1].path : "start") << "), "
                            << how << ": " << problem;
            }
          }
        },
        thorough);
  }
  return result;
}

std::string record_bytes(const MemberRecord& r) {
  const RecordBytes b = encode_record(r);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// A board with the stress tests' host files, and the given member file and lists.
void lay_out_board(const std::string& dir, const std::vector<MemberRecord>& members,
                   const std::string& old_list, const std::string& removals,
                   const std::string& queue) {
  copy_stress_board_into(dir);
  std::string bytes;
  for (const MemberRecord& r : members) bytes += record_bytes(r);
  testing::write_bytes(dir + "/VORNAXIL.DAT", bytes);
  testing::write_bytes(dir + "/VORNAXIL.OLD", old_list);
  testing::write_bytes(dir + "/VORNAXIL.RMV", removals);
  testing::write_bytes(dir + "/VORNAXIL.SND", queue);
  testing::write_bytes(dir + "/HOST/CALLERS.TMP", "");
}

// The door file of Ann's call in record `record` (user number record - 1).
void write_door(const std::string& dir, std::uint64_t record) {
  std::string door;
  for (const std::string& line : door_lines("HOST/", static_cast<long long>(record) - 1, "ANN", 10))
    door += line + "\r\n";
  testing::write_bytes(dir + "/DOOR1.SYS", door);
}

// Members filling the slots before Ann's, so that her record crosses a 4096-byte block in
// the middle of fields a run changes: record 550's block boundary falls inside its expire
// date, record 600's between the verification status and the ratio.
constexpr std::uint64_t kAnnsSlot = 550;
constexpr std::uint64_t kEditedSlot = 600;
std::vector<MemberRecord> others(std::size_t count) {
  std::vector<MemberRecord> records;
  for (std::size_t i = 0; i < count; ++i)
    records.push_back(new_member_record("MEMBER " + std::to_string(i + 1), 20, 3));
  return records;
}

const std::vector<std::string> kCallTexts = {
    "VORNAXIL.OLD",     "VORNAXIL.RMV",      "VORNAXIL.SND", "DOOR1.SYS",
    "HOST/CALLERS.TMP", "HOST/DAILYLMT.DAT", "MSGS/",        "VERIFY.LST"};

// Ann's removal line, taken by the call: in the list, in force in a recovery file, or
// applied (the door file's uploads lowered), exactly once; twice only in the window the
// design leaves (the door file written, the recovery file not yet removed).
std::string removal_problem(const StateView& v, const std::string& door_before) {
  if (v.file("VORNAXIL.DAT").empty()) return "";
  int in_list = 0, recovered = 0;
  for (const std::string& l : lines_of(v.file("VORNAXIL.RMV"))) in_list += l.rfind("ANN:", 0) == 0;
  for (const std::string& l : v.recovered("VORNAXIL.RMV")) recovered += l.rfind("ANN:", 0) == 0;
  const std::string door = v.file("DOOR1.SYS");
  const bool door_new = door != door_before;
  const bool applied = door_new && lines_of(door).at(11) == "48";
  const int total = in_list + recovered + (applied ? 1 : 0);
  const int logged = count_of(v.file("HOST/CALLERS.TMP"), "Removed Upload Credit of");
  if (applied && logged != 1)
    return "the removal is applied with " + std::to_string(logged) + " log lines";
  if (total == 1) return "";
  if (total == 2 && applied && recovered == 1) return "tolerated: removal may apply twice";
  return "Ann's removal line is " + std::to_string(total) + " times in force (list " +
         std::to_string(in_list) + ", recovery " + std::to_string(recovered) + ", applied " +
         std::to_string(applied) + ")";
}

// A call by Ann whose slot holds Bob (archived); her record lies in another slot (moved) with
// an expiry that falls due today (expired, a notice and a log line); she has a removal line.
TracedRun moving_expiring_call(bool no_ratio) {
  TracedRun run;
  run.what = "call that archives, moves, expires, notifies and removes";
  run.lay_out = [no_ratio](const std::string& dir) {
    std::vector<MemberRecord> members = others(kAnnsSlot - 1);
    members.push_back(new_member_record("BOB", 20, 3));
    MemberRecord ann = new_member_record("ANN", 10, 5);
    ann.expire_date = 20261201;
    if (no_ratio) ann.ratio = 999;  // the expiry then sets the host's counters back to 1
    ann.expiry_level = kExpiryOffset + 5;
    ann.expiry_status = kExpiryOffset + 1;
    members.push_back(ann);
    lay_out_board(dir, members, "DAVE,10\r\n", "ANN:2:100:bad files\r\nBOB:1:1:\r\n", "");
    write_door(dir, kAnnsSlot);
    // The journal kept at its length from earlier runs, an entry still in force for Bob's
    // record, which a tool that keeps no journal has changed since: it never comes back.
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/VORNAXIL.DAT").c_str(), &st), 0);
    testing::write_bytes(
        dir + "/VORNAXIL.DAT.JNL",
        journal_entry::encode(st.st_ino, kAnnsSlot, record_bytes(new_member_record("BOB", 30, 3)),
                              record_bytes(new_member_record("BOB", 99, 9))));
  };
  run.argv = {bin("vornaxil"), "DOOR1.SYS"};
  run.keys = "\r";
  run.text_files = kCallTexts;
  run.check = [](const StateView& v) -> std::string {
    // The expiry: the record holds it only once the door file shows it the host; until
    // then her record keeps it pending (the expire date not cleared), and an expired record
    // has its notice and its log line, once.
    const MemberRecord slot = decode_record(reinterpret_cast<const unsigned char*>(
        v.file("VORNAXIL.DAT").data() + (kAnnsSlot - 1) * kMemberRecordLength));
    const bool expired =
        trim(slot.name) == "ANN" && slot.expire_date == 0 && slot.security_level == 5;
    const bool pending =
        trim(slot.name) == "ANN" && slot.expire_date == 20261201 && slot.security_level == 10;
    const bool door_new = v.file("DOOR1.SYS") != v.before("DOOR1.SYS");
    if (door_new && !expired && !pending)
      return "the door file reports the call, Ann's record neither holds it nor keeps it pending";
    if (expired && !door_new) return "Ann's record is expired, the host's door file is not";
    const int level_lines = count_of(v.file("HOST/CALLERS.TMP"), "User Level Changed From");
    const int notices = count_of(v.file("MSGS/550.BBS"), "level on the BBS has now been changed!");
    if (level_lines > 1 || notices > 1)
      return "the expiry is reported twice (" + std::to_string(level_lines) + " log lines, " +
             std::to_string(notices) + " notices)";
    if (expired && (level_lines != 1 || notices < 1))
      return "Ann's record is expired without its notice and log line";
    return removal_problem(v, v.before("DOOR1.SYS"));
  };
  return run;
}

// A call by Ann, whose slot holds Bob (archived) and who comes back from the old-member list.
TracedRun restoring_call() {
  TracedRun run;
  run.what = "call that restores";
  run.lay_out = [](const std::string& dir) {
    std::vector<MemberRecord> members = others(kAnnsSlot - 1);
    members.push_back(new_member_record("BOB", 20, 3));
    MemberRecord ann = new_member_record("ANN", 10, 5);
    ann.expire_date = 20270101;
    lay_out_board(dir, members, "DAVE,10\r\n" + old_member_line(ann) + "\r\n",
                  "ANN:2:100:bad files\r\n", "");
    write_door(dir, kAnnsSlot);
  };
  run.argv = {bin("vornaxil"), "DOOR1.SYS"};
  run.keys = "\r";
  run.text_files = kCallTexts;
  run.check = [](const StateView& v) { return removal_problem(v, v.before("DOOR1.SYS")); };
  return run;
}

// A call by Ann with two queued files: she removes the first (flagged for deletion), the
// second goes back into the queue; Bob's entry waits.
TracedRun queue_call() {
  TracedRun run;
  run.what = "call with queued files";
  run.lay_out = [](const std::string& dir) {
    std::vector<MemberRecord> members = others(kAnnsSlot - 1);
    members.push_back(new_member_record("ANN", 10, 5));
    std::filesystem::create_directory(dir + "/F");
    testing::write_bytes(dir + "/F/ONE.ZIP", "one");
    lay_out_board(dir, members, "", "",
                  "ANN|" + dir +
                      "/F/ONE.ZIP|FIRST|Y|\r\nBOB|/F/B.ZIP|FOR BOB|N|\r\n"
                      "ANN|/F/TWO.ZIP|SECOND|N|\r\n");
    write_door(dir, kAnnsSlot);
  };
  run.argv = {bin("vornaxil"), "DOOR1.SYS"};
  run.keys = "R1Q";
  run.text_files = kCallTexts;
  run.check = [](const StateView& v) -> std::string {
    std::vector<std::string> held = lines_of(v.file("VORNAXIL.SND"));
    for (std::string& l : v.recovered("VORNAXIL.SND")) held.push_back(l);
    int one = 0, two = 0, bob = 0;
    for (const std::string& l : held) {
      one += l.find("/F/ONE.ZIP|") != std::string::npos;
      two += l.find("/F/TWO.ZIP|") != std::string::npos;
      bob += l.find("/F/B.ZIP|") != std::string::npos;
    }
    if (two != 1 || bob != 1)
      return "an entry that waits is held " + std::to_string(two) + " and " + std::to_string(bob) +
             " times";
    if (one > 1) return "the removed entry is held twice";
    if (one == 1 && !v.has("F/ONE.ZIP")) return "an entry whose file is gone";
    return "";
  };
  return run;
}

// REBUILD on the failing-I/O tests' board.
TracedRun rebuild_run() {
  TracedRun run;
  run.what = "REBUILD";
  run.lay_out = lay_out_rebuild_board;
  run.argv = {bin("rebuild")};
  run.text_files = {"VORNAXIL.OLD"};
  return run;
}

// VXLIFT: a 2.x member file converted in one rewrite.
TracedRun vxlift_run() {
  TracedRun run;
  run.what = "VXLIFT";
  run.lay_out = [](const std::string& dir) {
    std::string old_file;
    for (int i = 0; i < 60; ++i) {
      std::string r(81, ' ');
      for (std::size_t b = 0; b < 60; ++b) r[b] = static_cast<char>('A' + (i + b) % 26);
      r.replace(60, 2, i % 3 ? "99" : "00");
      r.replace(73, 8, "R       ");
      old_file += r;
    }
    testing::write_bytes(dir + "/VORNAXIL.DAT", old_file);
  };
  run.argv = {bin("vxlift")};
  run.member_records = false;
  return run;
}

// bracklen set on a record that crosses a block.
TracedRun bracklen_run() {
  TracedRun run;
  run.what = "bracklen set";
  run.lay_out = [](const std::string& dir) {
    std::vector<MemberRecord> members = others(kEditedSlot - 1);
    members.push_back(new_member_record("ANN", 10, 5));
    members.push_back(new_member_record("BOB", 20, 3));
    lay_out_board(dir, members, "", "", "");
  };
  run.argv = {bin("bracklen"), "set", "ANN", "level=77", "ratio=9"};
  run.text_files = {"VORNAXIL.OLD", "VORNAXIL.LOG"};
  // The change log holds a change whenever the record shows it, so that undo never takes
  // the change before it for the last one.
  run.check = [](const StateView& s) -> std::string {
    const std::string dat = s.file("VORNAXIL.DAT");
    if (dat.size() < kEditedSlot * kMemberRecordLength) return "";
    const MemberRecord ann = decode_record(reinterpret_cast<const unsigned char*>(dat.data()) +
                                           (kEditedSlot - 1) * kMemberRecordLength);
    const std::string log = s.file("VORNAXIL.LOG");
    if (ann.security_level == 77 && log.find("\tsecurity_level\t10\t77\t") == std::string::npos)
      return "the level is set but the change log does not hold it";
    if (ann.ratio == 9 && log.find("\tratio\t5\t9\t") == std::string::npos)
      return "the ratio is set but the change log does not hold it";
    return "";
  };
  return run;
}

TracedRun moving_call() { return moving_expiring_call(false); }

// A run to trace, named for the test's name.
struct RunCase {
  const char* name;
  TracedRun (*make)();
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class CrashStates : public ::testing::TestWithParam<RunCase> {};

TEST_P(CrashStates, EveryStateAPowerCutLeavesIsSound) {
  const TracedRun run = GetParam().make();
  // The long form adds the combinations of unflushed name changes and unflushed files.
  const Result r = explore(run, long_form());
  std::cout << run.what << ": operations " << r.operations << ", states " << r.states
            << ", unsound " << r.failures << ", states where a removal may apply twice "
            << r.tolerated << std::endl;
  EXPECT_GT(r.states, r.operations / 3);
  EXPECT_EQ(r.failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CrashStates,
    ::testing::Values(RunCase{"MovingCall", &moving_call},
                      RunCase{"RestoringCall", &restoring_call}, RunCase{"QueueCall", &queue_call},
                      RunCase{"Rebuild", &rebuild_run}, RunCase{"Vxlift", &vxlift_run},
                      RunCase{"BracklenSet", &bracklen_run}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// Real kills: the call killed just before each of its writes, flushes and renames in turn
// (the failing-I/O shim's stop mode), then a second call on the files as they were left (the
// host gives the door file back as it finds it). Ann's expiry reaches both her record and
// the host exactly once (the record keeps it pending until the door file is in place), and
// her removal line is never lost (applied twice only when the kill fell between the door
// file's write and the removal's recovery file going).
// The same with EIO at each flush of a directory just after a rename in it: the new file
// stands, so nothing after the failure may act as if the old one were there (a removal
// put back though the host's door file carries it, a recovery file dropped though the new
// list lacks its line); there the removal never applies twice.
// With a ratio the removal shows in the uploads counter; without one the expiry sets the
// counters back to 1, which shows whether it is applied again.
struct InterruptedCase {
  const char* name;
  bool no_ratio;
  bool flush_failures;  // EIO at the directory flushes after renames, else a kill at each step
};
void PrintTo(const InterruptedCase& c, std::ostream* os) { *os << c.name; }

class InterruptedCall : public ::testing::TestWithParam<InterruptedCase> {};

// The kind of operation of the shim's log line "N kind path".
std::string logged_kind(const std::string& line) {
  const std::size_t a = line.find(' ');
  return line.substr(a + 1, line.find(' ', a + 1) - a - 1);
}

TEST_P(InterruptedCall, ASecondCallAppliesTheExpiryAndTheRemovalOnce) {
  const bool no_ratio = GetParam().no_ratio;
  const bool flush_failures = GetParam().flush_failures;
  const TracedRun run = moving_expiring_call(no_ratio);
  auto env = [flush_failures](const std::string& dir, long at) {
    return child_env(
        {"LD_PRELOAD=" + fault_shim() + ":" + kFakeTime, "FAKETIME=2026-12-22 10:30:00",
         "FAKETIME_DONT_FAKE_MONOTONIC=1", "QUORVANE_LOCAL=none",
         std::string("QUORVANE_FAULT_MODE=") + (flush_failures ? "fail" : "stop"),
         "QUORVANE_FAULT_ERRNO=EIO", "QUORVANE_FAULT_AT=" + std::to_string(at),
         "QUORVANE_FAULT_COUNT=" + dir + "/OUT/count", "QUORVANE_FAULT_LOG=" + dir + "/OUT/log"});
  };
  long operations = 0;
  std::string log;
  {
    testing::ScratchDir scratch;
    std::filesystem::create_directory(scratch.file("OUT"));
    run.lay_out(scratch.path());
    Node clean(scratch.path(), run.argv, env(scratch.path(), 0), run.keys,
               scratch.file("OUT/screen"));
    ASSERT_EQ(clean.wait(), 0) << clean.output();
    operations = std::stol(testing::read_bytes(scratch.file("OUT/count")));
    log = testing::read_bytes(scratch.file("OUT/log"));
  }
  int killed = 0, flushes = 0, twice = 0, failed = 0, tried = 0;
  const std::vector<std::string> ops = lines_of(log);
  for (long at = 1; at <= operations; ++at) {
    const std::string op = ops.at(static_cast<std::size_t>(at - 1));
    if (flush_failures) {
      // The flush of a directory just after a rename in it.
      if (at == 1 || logged_kind(op) != "fsync" ||
          logged_kind(ops[static_cast<std::size_t>(at - 2)]) != "rename")
        continue;
    }
    ++tried;
    testing::ScratchDir scratch;
    const std::string dir = scratch.path();
    std::filesystem::create_directory(dir + "/OUT");
    run.lay_out(dir);
    const std::string door_before = testing::read_bytes(dir + "/DOOR1.SYS");
    Node first(dir, run.argv, env(dir, at), run.keys, dir + "/OUT/first");
    const int status = first.wait();
    if (status == 128 + SIGKILL) ++killed;
    if (status == 1 &&
        testing::read_bytes(dir + "/VORNAXIL.ERR").find("cannot flush") != std::string::npos)
      ++failed;
    if (op.find(" fsync ") != std::string::npos || op.find(" fdatasync ") != std::string::npos)
      ++flushes;
    // What the first call left, as the next program sees it.
    MemberFile::replay_journal(dir + "/VORNAXIL.DAT");
    auto ann = [&] {
      return decode_record(
          reinterpret_cast<const unsigned char*>(testing::read_bytes(dir + "/VORNAXIL.DAT").data() +
                                                 (kAnnsSlot - 1) * kMemberRecordLength));
    };
    auto expired_notices = [&] {
      return count_of(testing::read_bytes(dir + "/MSGS/550.BBS"),
                      "level on the BBS has now been changed!");
    };
    const bool expired_first =
        trim(ann().name) == "ANN" && ann().expire_date == 0 && ann().security_level == 5;
    const int notices_first = expired_notices();
    const bool door_written = testing::read_bytes(dir + "/DOOR1.SYS") != door_before;
    EXPECT_FALSE(expired_first && !door_written)
        << "the record holds the expiry, the host does not, interrupted at " << op;
    // Between the calls Ann downloads more: the host's door file carries it to the second.
    std::vector<std::string> door = lines_of(testing::read_bytes(dir + "/DOOR1.SYS"));
    door.at(29) = std::to_string(std::stoll(door.at(29)) + 1000);
    std::string door_text;
    for (const std::string& l : door) door_text += l + "\r\n";
    testing::write_bytes(dir + "/DOOR1.SYS", door_text);

    Node second(dir, run.argv, env(dir, 0), run.keys, dir + "/OUT/second");
    ASSERT_EQ(second.wait(), 0) << "interrupted at " << op << ":\n" << second.output();
    // The expiry: applied by the second call exactly when the host's door file lacked it
    // (its notice then written again), and in the end both in the record and at the host.
    EXPECT_EQ(expired_notices(), notices_first + (door_written ? 0 : 1)) << op;
    EXPECT_EQ(trim(ann().name), "ANN") << op;
    EXPECT_EQ(ann().expire_date, 0) << op;
    EXPECT_EQ(ann().security_level, 5) << op;
    EXPECT_EQ(ann().verification_status, 1) << op;
    EXPECT_EQ(trim(lines_of(testing::read_bytes(dir + "/DOOR1.SYS")).at(10)), "5") << op;
    // An expiry the host already holds is not applied again: what Ann downloaded since stays.
    const std::string downloaded = lines_of(testing::read_bytes(dir + "/DOOR1.SYS")).at(29);
    if (no_ratio && door_written) {
      EXPECT_NE(downloaded, "1") << "the expiry applied twice, interrupted at " << op;
    } else if (no_ratio) {
      EXPECT_EQ(downloaded, "1") << op;
    }
    // The removal: the uploads the host holds lowered once, the line gone from the list.
    const std::string uploads = lines_of(testing::read_bytes(dir + "/DOOR1.SYS")).at(11);
    const std::string list = testing::read_bytes(dir + "/VORNAXIL.RMV");
    EXPECT_NE(list.find("BOB:1:1:"), std::string::npos) << op;
    EXPECT_EQ(list.find("ANN:"), std::string::npos) << op;
    EXPECT_GE(count_of(testing::read_bytes(dir + "/HOST/CALLERS.TMP"), "Removed Upload Credit"), 1);
    if (no_ratio) continue;
    if (uploads == "46" && !flush_failures)
      ++twice;  // the window the design leaves
    else
      EXPECT_EQ(uploads, "48") << "interrupted at " << op;
  }
  std::cout << "operations " << operations << ", tried " << tried << ", kills " << killed << " ("
            << flushes << " at a flush), failed flushes reported " << failed
            << ", removals applied twice " << twice << std::endl;
  if (flush_failures) {
    EXPECT_GE(tried, 4) << "too few renames:\n" << log;
    EXPECT_EQ(failed, tried);
  } else {
    EXPECT_EQ(killed, operations);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, InterruptedCall,
                         ::testing::Values(InterruptedCase{"KilledWithRatio", false, false},
                                           InterruptedCase{"KilledWithoutRatio", true, false},
                                           InterruptedCase{"FlushFailsWithRatio", false, true},
                                           InterruptedCase{"FlushFailsWithoutRatio", true, true}),
                         [](const ::testing::TestParamInfo<InterruptedCase>& info) {
                           return std::string(info.param.name);
                         });

// A kill inside the append that archives Bob (half the line written): the next call archives
// him again and cuts the torn line off, said once in VORNAXIL.ERR, so the list never keeps a
// broken line and every line in it is a whole member.
TEST(TornArchive, TheNextAppendCutsWhatATornAppendLeft) {
  const TracedRun run = moving_expiring_call(false);
  auto env = [](const std::string& dir, long at, const char* mode) {
    return child_env({"LD_PRELOAD=" + fault_shim() + ":" + kFakeTime,
                      "FAKETIME=2026-12-22 10:30:00", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                      "QUORVANE_LOCAL=none", std::string("QUORVANE_FAULT_MODE=") + mode,
                      "QUORVANE_FAULT_AT=" + std::to_string(at),
                      "QUORVANE_FAULT_LOG=" + dir + "/OUT/log"});
  };
  long at = 0;
  {
    testing::ScratchDir scratch;
    std::filesystem::create_directory(scratch.file("OUT"));
    run.lay_out(scratch.path());
    Node clean(scratch.path(), run.argv, env(scratch.path(), 0, "fail"), run.keys,
               scratch.file("OUT/screen"));
    ASSERT_EQ(clean.wait(), 0) << clean.output();
    for (const std::string& line : lines_of(testing::read_bytes(scratch.file("OUT/log")))) {
      if (line.find(" write ") != std::string::npos &&
          line.find("/VORNAXIL.OLD") != std::string::npos) {
        at = std::stol(line);
        break;
      }
    }
  }
  ASSERT_GT(at, 0) << "the call appends nothing to VORNAXIL.OLD";
  testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  std::filesystem::create_directory(dir + "/OUT");
  run.lay_out(dir);
  Node torn(dir, run.argv, env(dir, at, "tear"), run.keys, dir + "/OUT/torn");
  ASSERT_EQ(torn.wait(), 128 + SIGKILL) << torn.output();
  const std::string left = testing::read_bytes(dir + "/VORNAXIL.OLD");
  ASSERT_FALSE(left.ends_with("\r\n")) << "the append was not torn: " << left;

  Node next(dir, run.argv, env(dir, 0, "fail"), run.keys, dir + "/OUT/next");
  ASSERT_EQ(next.wait(), 0) << next.output();
  const std::string list = testing::read_bytes(dir + "/VORNAXIL.OLD");
  EXPECT_EQ(whole_lines_problem("VORNAXIL.OLD", list), "");
  for (const std::string& line : lines_of(list))
    EXPECT_TRUE(line == "DAVE,10" || is_whole_old_member_line(line)) << "a broken line: " << line;
  EXPECT_EQ(old_list_names(list)["BOB"], 1) << list;
  const std::string error = testing::read_bytes(dir + "/VORNAXIL.ERR");
  EXPECT_EQ(count_of(error, "VORNAXIL.OLD ended in part of a line"), 1) << error;
}

}  // namespace
}  // namespace quorvane::stress
