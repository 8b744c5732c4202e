// Whose entries a call takes from the two lists: a line's whole name field against the
// caller's whole name, both upper-cased (never the first 30 characters only, the member
// record's rule); a caller's name holding a list's separator takes none and says so.
#include <gtest/gtest.h>

#include <string>

#include "common/list_lines.h"
#include "door/call_state.h"
#include "door/download_queue.h"
#include "door/upload_removal.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::read_bytes;
using testing::write_bytes;

const std::string k30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD";  // the member name's width

TEST(ListNames, AnEntryIsTheCallersWhenTheWholeNamesAreEqual) {
  const struct {
    std::string caller, field;
    bool takes;
  } cases[] = {
      {"Ann Lee", "ann lee", true}, {k30, k30, true},
      {k30, k30 + "E", false},  // another member, longer than the record keeps
      {k30 + "E", k30, false},      {k30 + " JR", k30 + " JR", true},
      {"ANN", "ANNE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller + " / " + c.field);
    testing::ScratchDir dir;
    testing::InDirectory in(dir.path());
    write_bytes("VORNAXIL.SND", c.field + "|/F/A.ZIP|A|N|\r\n");
    EXPECT_EQ(take_entries("VORNAXIL.SND", c.caller)->entries.size(), c.takes ? 1u : 0u);
    EXPECT_EQ(removal_entry_for(c.field + ":1:5:", c.caller).has_value(), c.takes);
  }
}

struct CallerWithSeparator : ::testing::Test {
  testing::ScratchDir dir;
  testing::InDirectory in{dir.path()};
  CallState state;
};

// A host name that continues a member's name with queue fields would otherwise take that
// member's entry and put it back as a line of the caller's making (any path, flag Y).
TEST_F(CallerWithSeparator, TakesNoQueueEntryAndSaysSo) {
  const std::string queue = k30 + "|/F/NEWS.ZIP|NEWS|N|\r\n";
  write_bytes("VORNAXIL.SND", queue);
  std::string err;
  const auto taken = take_entries("VORNAXIL.SND", k30 + "|/etc/passwd|Surprise|Y",
                                  [&](const std::string& line) { err += line + "\n"; });
  EXPECT_TRUE(taken->entries.empty());
  put_back(*taken);
  EXPECT_EQ(read_bytes("VORNAXIL.SND"), queue);
  EXPECT_EQ(err, separator_name_text("VORNAXIL.SND", k30 + "|/etc/passwd|Surprise|Y") + "\n");
}

TEST_F(CallerWithSeparator, TakesNoRemovalEntryAndSaysSoInTheErrorFile) {
  write_bytes("VORNAXIL.RMV", "ANN:1:5:\r\nANN:1:5:X:1:1:\r\n");
  state.door.line(DoorLine::kUserName) = "ANN:1:5";
  state.door.line(DoorLine::kFilesUploaded) = "7";
  remove_upload_credit(state);
  EXPECT_EQ(state.door.line(DoorLine::kFilesUploaded), "7");
  EXPECT_EQ(read_bytes("VORNAXIL.RMV"), "ANN:1:5:\r\nANN:1:5:X:1:1:\r\n");
  EXPECT_EQ(read_bytes("VORNAXIL.ERR"), separator_name_text("VORNAXIL.RMV", "ANN:1:5") + "\r\n");
}

}  // namespace
}  // namespace quorvane
