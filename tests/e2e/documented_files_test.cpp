// Every file a call, REBUILD and the member editor create on a board, for however short a
// time, is named in quorvane(5): the names are caught as they appear (inotify on the data,
// host and notice directories) while the programs run through a board's usual life.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/derived_names.h"
#include "tests/support/scratch_board.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {
namespace {

// The names created in some directories since the watch began.
class CreatedNames {
 public:
  explicit CreatedNames(const std::vector<std::string>& dirs) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const std::string& dir : dirs)
      inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~CreatedNames() { close(fd_); }
  CreatedNames(const CreatedNames&) = delete;
  CreatedNames& operator=(const CreatedNames&) = delete;

  const std::set<std::string>& names() {
    alignas(inotify_event) char buffer[16384];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && !(event->mask & IN_ISDIR)) names_.insert(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names_;
  }

 private:
  int fd_ = -1;
  std::set<std::string> names_;
};

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What the page must hold for a created name: a name made from another one (a lock, a
// temporary, a recovery file, a backup, a notice file) by the form the page gives it.
std::string named_as(const std::string& name) {
  if (name.starts_with(".") && name.ends_with(".tmp")) return ".NAME.*.tmp";
  if (name.ends_with(".LCK")) return ".LCK";
  for (const char* marker : {".RCV.", ".INO.", ".RCT."}) {
    const std::size_t at = name.find(marker);
    if (at != std::string::npos) return name.substr(0, at + 5);
  }
  const std::size_t bak = name.find(".BAK");
  if (bak != std::string::npos && bak >= 16) {
    const std::string file = name.substr(0, bak - 16);
    if (derived_names::is_backup_file(name, file)) return file + ".YYYYMMDD-HHMMSS.BAK";
  }
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos && all_digits(std::string_view(name).substr(0, dot)) &&
      (name.substr(dot) == ".BBS" || name.substr(dot) == ".CLR"))
    return "N.BBS";
  return name;
}

// The page's text with mdoc's zero-width escapes taken out.
std::string page_text() {
  std::string text = testing::read_bytes(std::string(QUORVANE_SOURCE_DIR) + "/docs/man/quorvane.5");
  for (std::size_t at; (at = text.find("\\&")) != std::string::npos;) text.erase(at, 2);
  return text;
}

std::string host_user(const std::string& name, int level) {
  std::string r(315, '\0');
  r[0] = static_cast<char>(name.size());
  r.replace(1, name.size(), name);
  r[114] = static_cast<char>(level);
  return r;
}

TEST(DocumentedFiles, EveryFileTheProgramsCreateIsNamedInTheFilesPage) {
  Board board;
  board.write("VORNAXIL.CFG",
              "RATIO=3\r\nVLIST=Y\r\nDAYWARN=30\r\nSFIRST=Marta\r\nTYPE01=Member\r\n");
  CreatedNames created({board.dir(), board.path("HOST"), board.path("MSGS")});
  const std::string bracklen = std::string(QUORVANE_BIN_DIR) + "/bracklen";
  const std::vector<std::string> clock = testing::faked_clock("2026-12-22 10:30:00");
  std::string output;
  auto run = [&](const std::vector<std::string>& argv) {
    return testing::run(board.dir(), argv, clock, "", output);
  };

  // A first call creates the member file; the editor then queues a file, removes credit and
  // sets an expire date within the warning days; the next call takes all of it.
  board.write_door_file(board.door_lines(1, "ANN LEE", "10"));
  ASSERT_EQ(board.call(CallOptions().keyboard("\r")).status, 0);
  board.write("GIFT.ZIP", "a gift");
  ASSERT_EQ(run({bracklen, "queue", "ANN LEE", board.path("GIFT.ZIP"), "A gift"}), 0) << output;
  ASSERT_EQ(run({bracklen, "remove-credit", "ANN LEE", "1", "10", "a bad upload"}), 0) << output;
  ASSERT_EQ(
      run({bracklen, "set", "ANN LEE", "expire=2027-01-10", "expire-level=10", "expire-status=1"}),
      0)
      << output;
  ASSERT_EQ(board.call(CallOptions().keyboard("Q\r")).status, 0);
  // Another member in her slot: she is moved to the old-member list.
  board.write_door_file(board.door_lines(1, "BOB NEW", "10"));
  ASSERT_EQ(board.call(CallOptions().keyboard("\r")).status, 0);
  // An edit by export and import.
  ASSERT_EQ(run({bracklen, "export"}), 0) << output;
  board.write("members.csv", output);
  ASSERT_EQ(run({bracklen, "import", "members.csv"}), 0) << output;
  // A rebuild from the host's users.
  board.write("SFUSERS.DAT", host_user("BOB NEW", 10) + host_user("ANN LEE", 10));
  ASSERT_EQ(run({std::string(QUORVANE_BIN_DIR) + "/rebuild"}), 0) << output;

  // The test's own files; and the names made only on a torn record write or a whole-file
  // replacement, which this run need not meet.
  const std::set<std::string> ours = {"DOOR.SYS", "GIFT.ZIP", "members.csv", "SFUSERS.DAT",
                                      "VORNAXIL.CFG"};
  std::set<std::string> names = created.names();
  names.insert(derived_names::journal_file("VORNAXIL.DAT"));
  names.insert(derived_names::backup_file("VORNAXIL.DAT", 2026, 12, 22, 10, 30, 0, 2));
  const std::string page = page_text();
  std::set<std::string> missing;
  for (const std::string& name : names) {
    if (!ours.contains(name) && page.find(named_as(name)) == std::string::npos)
      missing.insert(name + " (as " + named_as(name) + ")");
  }
  EXPECT_EQ(missing, std::set<std::string>{});
  // The run went where it was meant to: the lists' recovery files, a notice, the change log.
  std::set<std::string> kinds;
  for (const std::string& name : names) kinds.insert(named_as(name));
  for (const char* kind : {"VORNAXIL.SND.RCV.", "VORNAXIL.RMV.RCV.", "N.BBS", "VORNAXIL.LOG",
                           "VORNAXIL.OLD", "VORNAXIL.CHK", ".NAME.*.tmp"})
    EXPECT_TRUE(kinds.contains(kind)) << kind;
}

}  // namespace
}  // namespace quorvane::e2e
