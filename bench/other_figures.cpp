#include "bench/other_figures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string_view>

#include "common/member_record.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "door/call_state.h"
#include "door/daily_limits.h"
#include "platform/files.h"

namespace quorvane::bench {

namespace fs = std::filesystem;

namespace {

// The host's user file: 315-byte records, name length at 0, name at 1, level at 114.
std::string host_users(std::size_t n) {
  std::string bytes(n * 315, '\0');
  for (std::size_t i = 1; i <= n; ++i) {
    std::string name = member_name(i);
    char* rec = bytes.data() + (i - 1) * 315;
    rec[0] = static_cast<char>(name.size());
    std::memcpy(rec + 1, fixed_field(name, 30).data(), 30);
    rec[114] = 20;
  }
  return bytes;
}

// The rebuild input: N members in the member file in reverse order, and N / 10 more host
// users found only in the old-member list; the host file lists all of them in order.
void make_rebuild_input(const std::string& dir, std::size_t n) {
  fs::create_directories(dir);
  const std::size_t hosts = n + n / 10;
  write_file(dir + "/SFUSERS.DAT", host_users(hosts));
  write_file(dir + "/VORNAXIL.CFG", "RATIO=3\r\n");
  write_file(dir + "/VORNAXIL.DFT", "20,3\r\n");
  std::string members, old;
  for (std::size_t k = 0; k < hosts; ++k) {
    std::size_t i = hosts - k;
    MemberRecord r = new_member_record(member_name(i), 20, 3);
    if (i % 11 == 0) {
      old += old_member_line(r) + "\r\n";
    } else {
      RecordBytes b = encode_record(r);
      members.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
  }
  write_file(dir + "/VORNAXIL.DAT", members);
  write_file(dir + "/VORNAXIL.OLD", old);
  std::error_code ec;
  fs::remove(dir + "/VORNAXIL.CHK", ec);
  fs::remove(dir + "/USERBACK.CHK", ec);
}

// The rebuild search as first written: for every host user a scan of the whole member
// file, then of the whole old-member list. Records are compared in memory (the files were
// read once), so this counts the algorithm's cost, not system calls.
double literal_rebuild_seconds(const std::string& dir) {
  double start = now_seconds();
  std::string users = read_file(dir + "/SFUSERS.DAT");
  std::string members = read_file(dir + "/VORNAXIL.DAT");
  std::vector<std::string> old = read_lines(dir + "/VORNAXIL.OLD");
  std::size_t n = users.size() / 315, m = members.size() / kMemberRecordLength;
  // Names are trimmed once up front; the search itself stays one pass per host user.
  std::vector<std::string> member_names, old_names;
  std::vector<bool> holds_member;
  for (std::size_t j = 0; j < m; ++j) {
    const char* rec = members.data() + j * kMemberRecordLength;
    member_names.push_back(trim_right(std::string_view(rec, 30)));
    holds_member.push_back(rec[60] == '9' && rec[61] == '9');
  }
  for (const std::string& line : old) old_names.push_back(old_member_name(trim_left(line)));
  std::size_t found = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char* u = users.data() + i * 315;
    std::string name =
        trim_right(std::string(u + 1, std::min<std::size_t>(30, static_cast<unsigned char>(u[0]))));
    bool hit = false;
    for (std::size_t j = 0; j < m && !hit; ++j) hit = holds_member[j] && member_names[j] == name;
    for (std::size_t j = 0; j < old_names.size() && !hit; ++j) hit = old_names[j] == name;
    found += hit;
  }
  if (found == 0) std::cerr << "literal rebuild found nobody\n";
  return now_seconds() - start;
}

}  // namespace

void rebuild_rows(const std::string& root, const std::string& bin, bool quick, int reps,
                  std::vector<Row>& rows) {
  double literal_last = 0;
  std::size_t literal_last_n = 0;
  for (std::size_t n : {std::size_t{1000}, std::size_t{5000}, std::size_t{10000},
                        std::size_t{100000}, std::size_t{1000000}}) {
    if (quick && n >= 100000) break;
    std::string dir = root + "/rebuild" + std::to_string(n);
    auto setup = [&] { make_rebuild_input(dir, n); };
    int r = n >= 1000000 ? 1 : n >= 100000 ? 3 : reps;
    auto runs = repeat_runs(r, setup, [&] { return run(dir, {bin + "/rebuild"}); });
    Stats a = wall_stats(runs);
    std::string ref = "not run (would take over a minute)";
    std::string ratio = "-";
    // The literal search grows with the square of the size; run it where it ends in a minute.
    const double scale =
        literal_last_n ? static_cast<double>(n) / static_cast<double>(literal_last_n) : 1;
    if (literal_last * scale * scale < 60) {
      setup();
      std::vector<double> lit;
      for (int i = 0; i < (n >= 10000 ? 1 : 3); ++i) lit.push_back(literal_rebuild_seconds(dir));
      Stats b = stats(lit);
      literal_last = b.median;
      literal_last_n = n;
      ref = fmt(b);
      ratio = ratio_text(a.median, b.median);
    }
    rows.push_back(
        {"REBUILD, N = M = " + std::to_string(n) + " reversed, plus " + std::to_string(n / 10) +
             " users only in VORNAXIL.OLD",
         fmt(a), "literal O(N x M) search of the same files, in memory (no I/O, so a lower bound)",
         ref, ratio});
    if (n == 100000) {
      setup();
      const std::string peak_file = root + "/peak";
      run(dir,
          {fs::read_symlink("/proc/self/exe").string(), "--peak-of", peak_file, bin + "/rebuild"});
      const long rss = std::stol("0" + read_file(peak_file));
      setup();
      double input_kb = static_cast<double>(fs::file_size(dir + "/SFUSERS.DAT") +
                                            fs::file_size(dir + "/VORNAXIL.DAT") +
                                            fs::file_size(dir + "/VORNAXIL.OLD")) /
                        1024.0;
      char a_text[64], b_text[64];
      std::snprintf(a_text, sizeof a_text, "%.1f MB", static_cast<double>(rss) / 1024.0);
      std::snprintf(b_text, sizeof b_text, "%.1f MB", input_kb / 1024.0);
      rows.push_back({"REBUILD peak memory at N = 100,000", a_text, "size of the files it reads",
                      b_text, ratio_text(static_cast<double>(rss), input_kb)});
    }
    std::error_code ec;
    fs::remove_all(dir, ec);  // the largest board's files are over 400 MB
  }
}

Row daily_limits_row(const std::string& root, int reps) {
  std::string dir = root + "/limits";
  fs::create_directories(dir);
  std::string table = limits_table(1000);
  std::string path = dir + "/DAILYLMT.DAT";
  std::vector<double> wb, rd;
  for (int i = 0; i < reps * 3; ++i) {
    write_file(path, table);
    CallState state;
    state.door.line(DoorLine::kHostDirectory) = dir + "/";
    state.door.line(DoorLine::kSecurityLevel) = "500";
    state.limits = parse_daily_limits(split_lines(table), "500");
    state.limits.files_per_day = " 3";
    double t0 = now_seconds();
    write_back_daily_limits(state);
    wb.push_back(now_seconds() - t0);
    t0 = now_seconds();
    std::string back = read_file(path);
    rd.push_back(now_seconds() - t0);
    if (back.size() < table.size() / 2) std::cerr << "write-back lost the table\n";
  }
  Stats a = stats(wb), b = stats(rd);
  return {"DAILYLMT.DAT write-back with 1,000 level lines", fmt(a), "one read of the same file",
          fmt(b), ratio_text(a.median, b.median)};
}

// The member editor's peak memory at 1,000,000 records, each command as a sysop runs it on a
// board of that size (an export of it for the imports), beside the goal of 64 MB.
std::vector<Row> editor_memory_rows(const std::string& bin, const std::string& root) {
  constexpr std::size_t kRecords = 1000000;
  const std::string dir = root + "/editor";
  fs::create_directories(dir);
  std::mt19937 rng(kSeed);
  write_file(dir + "/VORNAXIL.DAT", member_file_bytes(kRecords, false, rng));
  write_file(dir + "/VORNAXIL.CFG", "RATIO=3\r\nTYPE00=New\r\nTYPE01=Member\r\n");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string peak_file = root + "/editor-peak";
  auto peak_mb = [&](const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> argv = {self, "--peak-of", peak_file, "--out", out, bin + "/bracklen"};
    argv.insert(argv.end(), args.begin(), args.end());
    run(dir, argv);
    return static_cast<double>(std::stol("0" + read_file(peak_file))) / 1024.0;
  };
  const struct {
    const char* command;
    std::vector<std::string> args;
    const char* out;  // standard output, in the board's directory
  } commands[] = {
      {"list", {"list"}, "/dev/null"},
      {"list --sort name", {"list", "--sort", "name"}, "/dev/null"},
      {"show (the last member)", {"show", member_name(kRecords)}, "/dev/null"},
      {"check", {"check"}, "/dev/null"},
      {"export (CSV)", {"export"}, "members.csv"},
      {"export --format json", {"export", "--format", "json"}, "members.json"},
      {"import of the CSV export", {"import", "members.csv"}, "/dev/null"},
      {"import of the JSON export", {"import", "members.json"}, "/dev/null"},
      {"import --replace of the CSV export", {"import", "--replace", "members.csv"}, "/dev/null"},
      {"set --where of the members of level 10 (about 11,000: the log grows as many lines)",
       {"set", "--where", "level=10", "ratio=4"},
       "/dev/null"},
      {"set of one member", {"set", member_name(kRecords), "level=77"}, "/dev/null"},
      {"import --replace --force of the CSV export (the file rewritten, a backup kept)",
       {"import", "--replace", "--force", "members.csv"},
       "/dev/null"},
      {"undo of that replace (the backup put back)", {"undo"}, "/dev/null"},
      {"undo of the set (the log read in parts)", {"undo"}, "/dev/null"},
  };
  std::vector<Row> rows;
  for (const auto& c : commands) {
    const std::string out = c.out[0] == '/' ? c.out : dir + "/" + c.out;
    const double mb = peak_mb(c.args, out);
    char measured[32];
    std::snprintf(measured, sizeof measured, "%.1f MB", mb);
    rows.push_back({std::string("bracklen ") + c.command + " at 1,000,000 records: peak memory",
                    measured, "the goal", "64 MB", ratio_text(mb, 64)});
  }
  // A change of every member and its undo, on a board of 100,000: at 1,000,000 the undo
  // takes far too long for the benchmark (a record lock per run of changed members, and the
  // kernel checks each against all those held), though its memory stays as small.
  constexpr std::size_t kEveryRecords = 100000;
  write_file(dir + "/VORNAXIL.DAT", member_file_bytes(kEveryRecords, false, rng));
  fs::remove(dir + "/VORNAXIL.LOG");
  const struct {
    const char* command;
    std::vector<std::string> args;
  } every[] = {
      {"set --where of every member (the log grows a line per changed member)",
       {"set", "--where", "level=0..32767", "ratio=5"}},
      {"undo of that set (its log lines read and applied in parts)", {"undo"}},
  };
  for (const auto& c : every) {
    const double mb = peak_mb(c.args, "/dev/null");
    char measured[32];
    std::snprintf(measured, sizeof measured, "%.1f MB", mb);
    rows.push_back({std::string("bracklen ") + c.command + " at 100,000 records: peak memory",
                    measured, "the goal", "64 MB", ratio_text(mb, 64)});
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rows;
}

std::string rows_table(const std::vector<Row>& rows) {
  std::string out =
      "| figure | measured | reference | reference measured | ratio |\n|---|---|---|---|---|\n";
  for (const Row& r : rows) {
    out += "| " + r.figure + " | " + r.measured + " | " + r.reference + " | " +
           r.reference_measured + " | " + r.ratio + " |\n";
  }
  return out;
}

}  // namespace quorvane::bench
