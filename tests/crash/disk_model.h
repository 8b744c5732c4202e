// The disk as a traced run changed it, and every state a power cut could leave (see
// crash_state_test.cpp); the run to trace and the checks a state must pass.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/stress/stress_board.h"

namespace quorvane::stress {

inline constexpr std::size_t kBlock = 4096;
inline constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

using Files = std::map<std::string, std::string>;  // path below the board -> bytes

struct Op {
  std::string kind, path, to;
  std::uint64_t inode = 0;
  long long offset = 0;
  std::string data;
};

// The tracing shim's lines (tests/crash/trace_shim.c) as operations.
std::vector<Op> read_trace(const std::string& text);

inline std::string parent_of(const std::string& rel) {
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

// How often `what` stands in `text`.
int count_of(const std::string& text, const std::string& what);

struct Result {
  std::size_t operations = 0, states = 0, failures = 0, tolerated = 0;
};

// Runs once under the tracer, then checks every crash state after every operation.
Result explore(const TracedRun& run, bool thorough);

}  // namespace quorvane::stress
