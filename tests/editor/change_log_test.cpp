#include "editor/change_log.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace quorvane::editor {
namespace {

LogEntry entry(const std::string& id, const std::string& command, const std::string& field) {
  return {id, "2026-12-22 10:00:00", "sysop", command, {"VORNAXIL.DAT", "#1", field, "1", "2"}};
}

std::vector<std::string> fields_of(const std::vector<LogEntry>& entries) {
  std::vector<std::string> out;
  for (const LogEntry& e : entries) out.push_back(e.id + ":" + e.change.field);
  return out;
}

TEST(ChangeLog, UndoTakesTheLastChangeNotYetUndone) {
  std::vector<LogEntry> log = {entry("a", "set ANN level=2", "security_level"),
                               entry("b", "set ANN ratio=2 level=2", "ratio"),
                               entry("b", "set ANN ratio=2 level=2", "security_level")};
  EXPECT_EQ(fields_of(last_change(log)), (std::vector<std::string>{"b:ratio", "b:security_level"}));
  log.push_back(entry("c", "undo b", "ratio"));
  EXPECT_EQ(fields_of(last_change(log)), std::vector<std::string>{"a:security_level"});
  log.push_back(entry("d", "undo a", "security_level"));
  EXPECT_TRUE(last_change(log).empty());
}

TEST(ChangeLog, LinesGoOutAndComeBackWithTheirValues) {
  testing::ScratchDir dir;
  testing::InDirectory in(dir.path());
  testing::write_bytes(dir.file("VORNAXIL.DAT"), "");
  Session session;
  session.command = "set \"ANN\tX\" level=2";
  const std::string id = log_changes(session, {{"VORNAXIL.DAT", "#1", "name", "A\\x09", "B"},
                                               {"VORNAXIL.SND", "-", "line", "", "X|Y|Z|N|"}});
  const std::vector<LogEntry> log = read_change_log().entries;
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].id, id);
  EXPECT_EQ(log[0].command, session.command);  // tabs in the command are escaped and back
  EXPECT_EQ(log[1].change.new_text, "X|Y|Z|N|");
  EXPECT_EQ(log[1].change.old_text, "");
}

}  // namespace
}  // namespace quorvane::editor
