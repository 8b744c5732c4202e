#include "editor/commands.h"

#include <filesystem>
#include <ostream>

#include "common/dates.h"
#include "common/text.h"
#include "editor/board.h"
#include "editor/check.h"
#include "editor/list_files.h"
#include "editor/values.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/lock.h"

namespace quorvane::editor {
namespace {

// How long `set` waits for a call that holds the member's record.
constexpr double kInCallWaitSeconds = 5;

// The whole member file, read under its lock so that no node's write is half seen.
std::string member_file_bytes() {
  require_member_file();
  FileLock lock(kMemberFileName);
  return read_file(kMemberFileName);
}

// The trimmed name of the member a command names, for the list files the door matches.
std::string member_name(const std::string& who) {
  require_member_file();
  FileLock lock(kMemberFileName);
  MemberFile file(kMemberFileName);
  return trim(file.read(find_record(file, who)).name);
}

// The queue holds full paths: a relative one is taken from the data directory, where the
// door runs too. DOS paths ("C:\...") are the host's and stay as given.
std::string full_path(const std::string& path) {
  const bool dos = path.size() >= 2 && path[1] == ':';
  if (dos || path.empty() || path.front() == '/') return path;
  return (std::filesystem::current_path() / path).lexically_normal().string();
}

std::string label(std::uint64_t n, const MemberRecord& r) {
  return "#" + std::to_string(n) + " \"" + escape_bytes(trim(r.name)) + "\"";
}

}  // namespace

int list_command(const ListFilter& filter, bool aligned, std::ostream& out) {
  const Config config = board_config();
  const double today = today_number(now());
  const MemberFileImage image = image_of_bytes(member_file_bytes());
  std::vector<std::vector<std::string>> rows{list_header()};
  for (std::size_t i = 0; i < image.records.size(); ++i) {
    if (passes(image.records[i], filter, today))
      rows.push_back(list_row(i + 1, image.records[i], config));
  }
  out << format_table(rows, aligned);
  return 0;
}

int show_command(const std::string& who, std::ostream& out) {
  require_member_file();
  const Config config = board_config();
  std::uint64_t n;
  MemberRecord r;
  {
    FileLock lock(kMemberFileName);
    MemberFile file(kMemberFileName);
    n = find_record(file, who);
    r = file.read(n);
  }
  out << show_record(n, r, config);
  return 0;
}

int set_command(const std::string& who, const std::vector<std::string>& assignments,
                std::ostream& out) {
  if (assignments.empty()) throw Refusal("nothing to set; give FIELD=VALUE");
  require_member_file();
  std::uint64_t n;
  {
    FileLock lock(kMemberFileName);
    n = find_record(MemberFile(kMemberFileName), who);
  }
  // A call holds its member's record until it writes its own copy back: an edit now would
  // be lost then, so it waits a little for the call to end and is refused otherwise.
  const RecordLock record(kMemberFileName, n, kMemberRecordLength, kInCallWaitSeconds);
  // The same lock the door holds for every read and write-back of a record.
  FileLock lock(kMemberFileName);
  MemberFile file(kMemberFileName);
  if (!record.held()) {
    throw Refusal(label(n, file.read(n)) + " is in a call; nothing changed, try again later");
  }
  if (find_record(file, who) != n)
    throw Refusal("\"" + who + "\" moved meanwhile; nothing changed");
  const MemberRecord before = file.read(n);
  MemberRecord after = before;
  for (const std::string& a : assignments) apply_assignment(after, a);
  if (after == before) {
    out << label(n, before) << ": unchanged\n";
    return 0;
  }
  file.write(n, after);
  file.sync();
  out << label(n, after) << ": updated\n";
  return 0;
}

int queue_command(const std::string& who, const std::string& path, const std::string& description,
                  bool delete_after_send, std::ostream& out) {
  const std::string name = member_name(who);
  if (!file_exists(path)) throw Refusal("no file \"" + path + "\" to queue");
  const std::string line = queue_line(name, full_path(trim(path)), description, delete_after_send);
  {
    // Held so the append cannot fall between a node's read and rewrite of the queue.
    FileLock lock(kQueueFileName);
    append_line(kQueueFileName, line);
  }
  out << "queued for \"" << escape_bytes(name) << "\": " << escape_bytes(trim(path)) << "\n";
  return 0;
}

int remove_credit_command(const std::string& who, const std::string& files,
                          const std::string& kilobytes, const std::string& note,
                          std::ostream& out) {
  const std::string name = member_name(who);
  const std::string line = removal_line(name, files, kilobytes, note);
  {
    FileLock lock(kRemovalListName);
    append_line(kRemovalListName, line);
  }
  out << "listed for \"" << escape_bytes(name) << "\": " << escape_bytes(line) << "\n";
  return 0;
}

int check_command(std::ostream& out) {
  const std::string members = member_file_bytes();
  std::vector<std::string> old_lines;
  if (file_exists(kOldMemberFileName)) {
    FileLock lock(kOldMemberFileName);
    old_lines = read_lines(kOldMemberFileName);
  }
  std::optional<std::string> host_users;
  if (file_exists(kHostUserFileName)) host_users = read_file(kHostUserFileName);
  const std::vector<std::string> findings = check_board(members, old_lines, host_users);
  for (const std::string& f : findings) out << f << "\n";
  if (findings.empty()) {
    out << "no problems found\n";
    return 0;
  }
  return 1;
}

int export_command(ExportFormat format, std::ostream& out) {
  out << export_text(image_of_bytes(member_file_bytes()), format);
  return 0;
}

int import_command(const std::string& file, std::ostream& out) {
  if (!file_exists(file)) throw Refusal("no file \"" + file + "\" to import");
  const MemberFileImage image = import_text(read_file(file));
  const std::string bytes = bytes_of_image(image);
  FileLock lock(kMemberFileName);
  if (file_exists(kMemberFileName) && read_file(kMemberFileName) == bytes) {
    out << kMemberFileName << " already holds these " << image.records.size()
        << " records; nothing written\n";
    return 0;
  }
  rewrite_file(kMemberFileName, bytes);
  out << "imported " << image.records.size() << " records into " << kMemberFileName << "\n";
  return 0;
}

}  // namespace quorvane::editor
