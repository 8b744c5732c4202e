#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "common/member_file.h"
#include "common/member_record.h"
#include "tests/crash/disk_model.h"

namespace quorvane::stress {

namespace {

std::string unhex(const std::string& hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(v(hex[i]) * 16 + v(hex[i + 1]));
  return out;
}

// Member names in a member file and an old-member list.
std::set<std::string> names_in(const std::string& dat, const std::string& old) {
  std::set<std::string> names;
  for (const auto& [n, c] : member_file_names(dat)) names.insert(n);
  for (const auto& [n, c] : old_list_names(old)) names.insert(n);
  return names;
}

// What the run started with and what every file and record held at some instant of it: the
// contents a state may show (a journal replayed early shows a record's next content).
struct RunHistory {
  std::set<std::string> members_before;
  std::map<std::string, std::set<std::string>> versions;
  std::map<std::uint64_t, std::set<std::string>> record_versions;

  void note_records(const std::string& dat) {
    for (std::size_t off = 0; off + kMemberRecordLength <= dat.size(); off += kMemberRecordLength)
      record_versions[off / kMemberRecordLength].insert(dat.substr(off, kMemberRecordLength));
  }
};

// The run under the tracing shim: its operations.
std::vector<Op> traced_operations(const TracedRun& run, const std::string& dir) {
  const std::string trace = dir + "/OUT/trace";
  Node node(dir, run.argv,
            child_env({"LD_PRELOAD=" + std::string(QUORVANE_TRACE_SHIM) + ":" + kFakeTime,
                       "FAKETIME=2026-12-22 10:30:00", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                       "QUORVANE_TRACE=" + trace, "QUORVANE_LOCAL=none"}),
            run.keys, dir + "/OUT/screen");
  EXPECT_EQ(node.wait(), 0) << run.what << ":\n" << node.output();
  return read_trace(testing::read_bytes(trace));
}

// The first thing wrong with a state as the next program sees it, or "" when it is sound;
// a problem the run's check tolerates is counted in `result`.
std::string state_problem(const TracedRun& run, const Files& files, const StateView& view,
                          RunHistory& history, Result& result) {
  std::string problem;
  auto fail = [&](const std::string& p) {
    if (problem.empty()) problem = p;
  };
  const std::string members = view.file("VORNAXIL.DAT");
  if (!run.member_records && !history.versions["VORNAXIL.DAT"].count(members))
    fail("VORNAXIL.DAT holds what it never held at any instant");
  if (run.member_records && members.size() % kMemberRecordLength != 0)
    fail("VORNAXIL.DAT holds a part record");
  for (std::size_t off = 0; run.member_records && off + kMemberRecordLength <= members.size();
       off += kMemberRecordLength) {
    const std::string r = members.substr(off, kMemberRecordLength);
    if (!history.record_versions[off / kMemberRecordLength].count(r))
      fail("record " + std::to_string(off / kMemberRecordLength + 1) + " is torn");
  }
  for (const std::string& name :
       run.member_records ? history.members_before : std::set<std::string>{}) {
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
    if (name.find(".RCV.") == std::string::npos && !history.versions[name].count(bytes))
      fail(name + " holds what it never held at any instant");
  }
  if (run.check) {
    const std::string p = run.check(view);
    if (p.rfind("tolerated:", 0) == 0)
      ++result.tolerated;
    else if (!p.empty())
      fail(p);
  }
  return problem;
}

}  // namespace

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

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

Result explore(const TracedRun& run, bool thorough) {
  Result result;
  testing::ScratchDir scratch;
  const std::string dir = std::filesystem::canonical(scratch.path()).string();
  std::filesystem::create_directory(dir + "/OUT");
  run.lay_out(dir);
  DiskModel model(dir);

  RunHistory history;
  history.members_before = names_in(testing::read_bytes(dir + "/VORNAXIL.DAT"),
                                    testing::read_bytes(dir + "/VORNAXIL.OLD"));
  history.note_records(testing::read_bytes(dir + "/VORNAXIL.DAT"));
  const std::vector<Op> ops = traced_operations(run, dir);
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

  {
    DiskModel whole_run = model;
    whole_run.note_versions(history.versions);
    for (const Op& op : ops) {
      whole_run.apply(op);
      whole_run.note_versions(history.versions);
      history.note_records(whole_run.content_of("VORNAXIL.DAT"));
    }
  }
  for (std::size_t k = 0; k <= ops.size(); ++k) {
    if (k > 0) model.apply(ops[k - 1]);
    model.each_crash_state(
        [&](const Files& raw, const std::string& how) {
          ++result.states;
          const Files files = as_next_program_sees(raw);
          const StateView view{files, model, history.versions};
          const std::string problem = state_problem(run, files, view, history, result);
          if (problem.empty()) return;
          ++result.failures;
          if (result.failures <= 5) {
            ADD_FAILURE() << run.what << ": after operation " << k << " of " << ops.size() << " ("
                          << (k ? ops[k - 1].kind + " " + ops[k - 1].path : "start") << "), " << how
                          << ": " << problem;
          }
        },
        thorough);
  }
  return result;
}

}  // namespace quorvane::stress
