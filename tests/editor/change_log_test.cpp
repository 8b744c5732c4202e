#include "editor/change_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "editor/commands.h"
#include "editor/values.h"
#include "editor/writes.h"
#include "platform/error.h"
#include "tests/support/test_support.h"

namespace quorvane::editor {
namespace {

LogEntry entry(const std::string& id, const std::string& command, const std::string& field) {
  return {
      id, "2026-12-22 10:00:00", "sysop", command, {"VORNAXIL.DAT", "#1", field, "1", "2", "", ""}};
}

std::vector<std::string> fields_of(const std::vector<LogEntry>& entries) {
  std::vector<std::string> out;
  for (const LogEntry& e : entries) out.push_back(e.id + ":" + e.change.field);
  return out;
}

unsigned mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ChangeLog, UndoTakesTheLastChangeNotYetUndone) {
  std::vector<LogEntry> log = {entry("a", "set ANN level=2", "security_level"),
                               entry("b", "set ANN ratio=2 level=2", "ratio"),
                               entry("b", "set ANN ratio=2 level=2", "security_level")};
  EXPECT_EQ(fields_of(last_change(log)), (std::vector<std::string>{"b:ratio", "b:security_level"}));
  // An undo is itself logged, under its own id c. Its command names b, which takes all of b out of
  // the running although this entry lists only one of b's two fields, and c is not offered either.
  log.push_back(entry("c", "undo b", "ratio"));
  EXPECT_EQ(fields_of(last_change(log)), std::vector<std::string>{"a:security_level"});
  log.push_back(entry("d", "undo a", "security_level"));
  EXPECT_TRUE(last_change(log).empty());
}

class ChangeLogFiles : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_bytes(dir.file("VORNAXIL.DAT"), ""); }
  testing::ScratchDir dir;
  testing::InDirectory in{dir.path()};
  Session session;
};

TEST_F(ChangeLogFiles, LinesGoOutAndComeBackWithTheirValues) {
  session.command = "set \"ANN\tX\" level=2";
  const std::string id =
      log_changes(session, {{"VORNAXIL.DAT", "#1", "name", "A\\x09", "B", "ANN", "99"},
                            {"VORNAXIL.SND", "-", "line", "", "X|Y|Z|N|", "", ""}});
  const std::vector<LogEntry> log = read_change_log().entries;
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].id, id);
  EXPECT_EQ(log[0].command, session.command);  // tabs in the command are escaped and back
  EXPECT_EQ(log[0].change.name, "ANN");
  EXPECT_EQ(log[0].change.slot, "99");
  EXPECT_EQ(log[1].change.new_text, "X|Y|Z|N|");
  EXPECT_EQ(log[1].change.old_text, "");
}

// A log longer than one part of a read comes back whole, line for line, across the parts.
TEST_F(ChangeLogFiles, ALongLogIsReadInPartsLineForLine) {
  std::vector<Change> many;
  for (int i = 0; i < 3000; ++i)
    many.push_back({"VORNAXIL.DAT", "#" + std::to_string(i + 1), "ratio", "3", "4", "M", "99"});
  const std::string id = log_changes(session, many);
  ASSERT_GT(testing::read_bytes(dir.file("VORNAXIL.LOG")).size(), 200000u);
  const ChangeLog log = read_change_log();
  ASSERT_EQ(log.entries.size(), 3000u);
  EXPECT_EQ(log.passed_over, 0u);
  EXPECT_EQ(log.entries[2999].change.record, "#3000");
  std::size_t passed = 0;
  EXPECT_EQ(last_change_in_log({}, passed).size(), 3000u);
  EXPECT_TRUE(last_change_in_log({id}, passed).empty());
}

// A line put in the log by hand (or a log copied from another board, whose key differs) is
// passed over, so undo never acts on it.
TEST_F(ChangeLogFiles, LinesTheEditorDidNotWriteOnThisBoardArePassedOver) {
  log_changes(session, {{"VORNAXIL.DAT", "#1", "ratio", "3", "4", "ANN", "99"}});
  const std::string written = testing::read_bytes(dir.file("VORNAXIL.LOG"));
  std::string planted = written;
  planted.replace(planted.find("\t#1\t"), 4, "\t#2\t");  // the same checksum, another record
  testing::write_bytes(dir.file("VORNAXIL.LOG"), written + planted);
  ChangeLog log = read_change_log();
  EXPECT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.passed_over, 1u);

  testing::write_bytes(dir.file("VORNAXIL.KEY"), std::string(32, 'a') + "\r\n");  // another board
  log = read_change_log();
  EXPECT_TRUE(log.entries.empty());
  EXPECT_EQ(log.passed_over, 2u);
}

// The log and its key take the member file's owner, group and mode; a log that another
// account may write, a link or a file of several names is refused, not read or appended to.
TEST_F(ChangeLogFiles, TheLogAndItsKeyAreTheBoardsOwnFiles) {
  ASSERT_EQ(chmod("VORNAXIL.DAT", 0600), 0);
  log_changes(session, {{"VORNAXIL.DAT", "#1", "ratio", "3", "4", "ANN", "99"}});
  EXPECT_EQ(mode_of("VORNAXIL.LOG"), 0600u);
  EXPECT_EQ(mode_of("VORNAXIL.KEY"), 0600u);

  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"writable by all", [] { ASSERT_EQ(chmod("VORNAXIL.LOG", 0666), 0); }},
      {"a link",
       [] {
         ASSERT_EQ(rename("VORNAXIL.LOG", "elsewhere"), 0);
         ASSERT_EQ(symlink("elsewhere", "VORNAXIL.LOG"), 0);
       }},
      {"a second name", [] { ASSERT_EQ(link("VORNAXIL.LOG", "elsewhere"), 0); }},
  };
  const std::string good = testing::read_bytes(dir.file("VORNAXIL.LOG"));
  for (const auto& c : cases) {
    c.plant();
    EXPECT_THROW(read_change_log(), FatalError) << c.what;
    EXPECT_THROW(log_changes(session, {{"VORNAXIL.DAT", "#1", "ratio", "4", "5", "ANN", "99"}}),
                 FatalError)
        << c.what;
    unlink("VORNAXIL.LOG");
    unlink("elsewhere");
    testing::write_bytes(dir.file("VORNAXIL.LOG"), good);
    ASSERT_EQ(chmod("VORNAXIL.LOG", 0600), 0);
  }
}

// Undo writes only to the board's member file and lists and restores only the backups the
// editor made beside it, even from a line that carries a good checksum.
TEST_F(ChangeLogFiles, UndoTouchesOnlyTheBoardsOwnFiles) {
  const std::string target = dir.file("authorized_keys");
  testing::write_bytes(target, "");
  const std::vector<Change> lines[] = {
      {{target, "-", "line", "", "ssh-rsa AAAA", "", ""}},
      {{"VORNAXIL.DAT", "*", "file", "/etc/passwd", "0", "", ""}},
      {{"VORNAXIL.DAT", "*", "file", "../VORNAXIL.DAT.20261222-100000.BAK", "0", "", ""}},
  };
  for (const std::vector<Change>& planted : lines) {
    const std::string before = testing::read_bytes(dir.file("VORNAXIL.DAT"));
    log_changes(session, planted);
    std::ostringstream out;
    EXPECT_THROW(undo_command(out, session), Refusal) << planted.front().old_text;
    EXPECT_EQ(testing::read_bytes(target), "");
    EXPECT_EQ(testing::read_bytes(dir.file("VORNAXIL.DAT")), before);
    unlink("VORNAXIL.LOG");
  }
}

TEST_F(ChangeLogFiles, ABackupTakesTheMemberFilesMode) {
  ASSERT_EQ(chmod("VORNAXIL.DAT", 0640), 0);
  MemberWrite write(MemberWrite::EveryRecord{}, session);
  const std::string backup = write.replace(std::string(82, ' '));
  EXPECT_TRUE(is_backup_name(backup)) << backup;
  EXPECT_EQ(mode_of(backup), 0640u);
  EXPECT_EQ(mode_of("VORNAXIL.LOG"), 0640u);
}

TEST(ChangeLog, TheChecksumIsSipHash) {
  // The reference vector of SipHash-2-4: key 00..0f, message 00..0e.
  std::string key, message;
  for (int i = 0; i < 16; ++i) key += static_cast<char>(i);
  for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
  EXPECT_EQ(keyed_checksum(key, message), "a129ca6149be45e5");
}

}  // namespace
}  // namespace quorvane::editor
