#include "door/queued_downloads.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/taken_lines.h"
#include "common/text.h"
#include "door/call_state.h"
#include "door/serial/line.h"
#include "door/serial/serial_driver.h"
#include "door/terminal/terminal.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "tests/door/queue_fixture.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using queue_testing::files_with_prefix;
using queue_testing::line_counts;
using queue_testing::QueueTest;
using testing::InDirectory;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// A line needs four bars with something in each field before them. Blanks are trimmed at the ends
// of the whole line, not inside fields, so a flag of one blank is valid. Name, description and
// flag are upper-cased; the path keeps its case, as it may name a file where case matters.
TEST(QueueLine, LineRules) {
  struct Case {
    const char* raw;
    bool ok;
    QueueLine fields;
  } cases[] = {
      {"John Doe|C:\\FILES\\A.ZIP|New files|Y|",
       true,
       {"JOHN DOE", "C:\\FILES\\A.ZIP", "NEW FILES", "Y"}},
      {"  bob|/srv/b.zip|two words|k|  ",
       true,
       {"BOB", "/srv/b.zip", "TWO WORDS", "K"}},  // path as written
      {"bob|p|d|s|text after the fourth bar|", true, {"BOB", "p", "D", "S"}},
      {"bob|p|d| |", true, {"BOB", "p", "D", " "}},
      {"bob|p|d|y", false, {}},  // the fourth field has no bar after it
      {"bob|p|d|", false, {}},   // three fields
      {"bob||d|y|", false, {}},  // an empty field
      {"|p|d|y|", false, {}},
      {"", false, {}},
      {"just text", false, {}},
  };
  for (const Case& c : cases) {
    std::optional<QueueLine> q = parse_queue_line(c.raw);
    ASSERT_EQ(q.has_value(), c.ok) << c.raw;
    // A rejected line has no fields to compare, and reading through the empty optional would be
    // undefined.
    if (!q) continue;
    EXPECT_EQ(q->name, c.fields.name) << c.raw;
    EXPECT_EQ(q->path, c.fields.path) << c.raw;
    EXPECT_EQ(q->description, c.fields.description) << c.raw;
    EXPECT_EQ(q->flag, c.fields.flag) << c.raw;
  }
}

// Both kinds of slash count wherever they stand: in C:\MIXED/DIR\C.ZIP the last one is a
// backslash. A path with neither is its own display name.
TEST(QueueLine, DisplayNameIsTheTextAfterTheLastSeparator) {
  EXPECT_EQ(display_name_of("C:\\FILES\\NEW\\A.ZIP"), "A.ZIP");
  EXPECT_EQ(display_name_of("/SRV/FILES/B.ZIP"), "B.ZIP");
  EXPECT_EQ(display_name_of("C:\\MIXED/DIR\\C.ZIP"), "C.ZIP");
  EXPECT_EQ(display_name_of("PLAIN.ZIP"), "PLAIN.ZIP");
}

TEST_F(QueueTest, TakeLeavesOtherLinesAndPutBackAppendsPendingOnes) {
  write_bytes("VORNAXIL.SND",
              "ann lee|/f/one.zip|first|N|\r\n"
              "  Bob Ray|/f/b.zip|bobs|Y|  \r\n"
              "\r\n"
              "not a queue line\r\n"
              "ANN LEE|C:\\F\\TWO.ZIP|second|Y|extra\n"
              "ann lee|/f/three.zip|third|S|");
  std::unique_ptr<TakenDownloads> taken = take_entries("VORNAXIL.SND", "Ann Lee");
  ASSERT_EQ(taken->entries.size(), 3u);
  EXPECT_EQ(taken->entries[0].path, "/f/one.zip");  // found by its exact name first
  EXPECT_EQ(taken->entries[0].display_name, "ONE.ZIP");
  EXPECT_EQ(taken->entries[0].description, "FIRST");
  EXPECT_EQ(taken->entries[1].display_name, "TWO.ZIP");
  EXPECT_EQ(taken->entries[1].flag, "Y");
  EXPECT_TRUE(taken->entries[2].done());
  // Everybody else's lines stay, trimmed and upper-cased but for their paths; empty lines go.
  EXPECT_EQ(queue(), "BOB RAY|/f/b.zip|BOBS|Y|\r\nNOT A QUEUE LINE\r\n");
  EXPECT_EQ(recovery_files().size(), 1u);

  // Meanwhile another node queues a file.
  write_bytes("VORNAXIL.SND", queue() + "CY|/F/C.ZIP|C|N|\r\n");
  taken->entries[0].flag = "S";
  put_back(*taken);
  EXPECT_EQ(queue(),
            "BOB RAY|/f/b.zip|BOBS|Y|\r\nNOT A QUEUE LINE\r\nCY|/F/C.ZIP|C|N|\r\n"
            "ANN LEE|C:\\F\\TWO.ZIP|SECOND|Y|\r\n");
  EXPECT_TRUE(recovery_files().empty());
  const std::string after = queue();
  put_back(*taken);  // a second put-back adds nothing
  EXPECT_EQ(queue(), after);
}

// With nothing taken there is nothing to recover, so no recovery file may be left either.
TEST_F(QueueTest, MissingQueueIsCreatedEmpty) {
  std::unique_ptr<TakenDownloads> taken = take_entries("VORNAXIL.SND", "ANN");
  EXPECT_TRUE(taken->entries.empty());
  EXPECT_TRUE(testing::exists(dir_.file("VORNAXIL.SND")));
  EXPECT_EQ(queue(), "");
  EXPECT_TRUE(recovery_files().empty());
}

TEST_F(QueueTest, AtMostTwentyEntriesAndTheRestStayInOrder) {
  std::string text;
  for (int i = 1; i <= 23; ++i) {
    text += "ANN|/F/" + std::to_string(i) + ".ZIP|D|N|\r\n";
    // BOB's lines follow entries 10 and 20, so both fall within the stretch the take goes through
    // and must be kept while ANN's lines around them leave.
    if (i % 10 == 0) text += "BOB|/F/B" + std::to_string(i) + ".ZIP|D|N|\r\n";
  }
  write_bytes("VORNAXIL.SND", text);
  std::unique_ptr<TakenDownloads> taken = take_entries("VORNAXIL.SND", "ANN");
  ASSERT_EQ(taken->entries.size(), 20u);
  EXPECT_EQ(taken->entries[19].path, "/F/20.ZIP");
  EXPECT_EQ(queue(),
            "BOB|/F/B10.ZIP|D|N|\r\nBOB|/F/B20.ZIP|D|N|\r\n"
            "ANN|/F/21.ZIP|D|N|\r\nANN|/F/22.ZIP|D|N|\r\nANN|/F/23.ZIP|D|N|\r\n");
  // Entries 1 to 20 go behind the waiting 21, 22 and 23. Putting them back at the front would
  // offer the same twenty at every call.
  put_back(*taken);
  // The next call takes the three that waited first.
  EXPECT_EQ(take_entries("VORNAXIL.SND", "ANN")->entries[0].path, "/F/21.ZIP");
}

TEST_F(QueueTest, EntriesOfAProcessThatDiedComeBackAtTheNextTake) {
  write_bytes("VORNAXIL.SND",
              "ANN|/F/1.ZIP|ONE|N|\r\nANN|/F/2.ZIP|TWO|Y|\r\nBOB|/F/B.ZIP|B|N|\r\n");
  std::unique_ptr<TakenDownloads> ann = take_entries("VORNAXIL.SND", "Ann");
  ann->entries[1].flag = "S";  // sent before the node died
  // Brings the recovery file up to date with the flag just set. Without it the file would still
  // show 2.ZIP as pending, and the entry would come back although it was sent.
  record_pending(*ann);

  // While Ann's node lives, another node's take leaves her entries alone.
  std::unique_ptr<TakenDownloads> bob = take_entries("VORNAXIL.SND", "BOB");
  ASSERT_EQ(bob->entries.size(), 1u);
  EXPECT_EQ(queue(), "");
  put_back(*bob);

  // Ann's node dies: nothing puts back, its lock goes with it.
  ann.reset();
  EXPECT_EQ(recovery_files().size(), 1u);
  // CY has no entries, so this take does nothing but recover. 1.ZIP returns behind BOB's line and
  // 2.ZIP stays out because it was recorded as sent.
  std::unique_ptr<TakenDownloads> cy = take_entries("VORNAXIL.SND", "CY");
  EXPECT_TRUE(cy->entries.empty());
  EXPECT_EQ(queue(), "BOB|/F/B.ZIP|B|N|\r\nANN|/F/1.ZIP|ONE|N|\r\n");
  EXPECT_TRUE(recovery_files().empty());
}

// A registered owner that died before its first recovery file was in place leaves a
// temporary and a second name of an old queue: both go. A name of that form nobody
// registered is never looked at (recovery files are found by their exact names).
TEST_F(QueueTest, LeftoverTemporaryOfADeadProcessIsDropped) {
  write_bytes("VORNAXIL.SND", "BOB|/F/B.ZIP|B|N|\r\n");
  write_bytes("VORNAXIL.SND.RCI", "DEAD-00000000.999.1\r\n");
  write_bytes("VORNAXIL.SND.RCT.DEAD-00000000.999.1", "T 1 1\r\nANN|/F/1.ZIP|ONE|N|\r\n");
  write_bytes("OLD.SND", "ANN|/F/1.ZIP|ONE|N|\r\n");
  ASSERT_EQ(::link("OLD.SND", "VORNAXIL.SND.INO.DEAD-00000000.999.1.1"), 0);
  write_bytes("VORNAXIL.SND.RCT.999.1", "ANN|/F/1.ZIP|ONE|N|\r\n");
  std::unique_ptr<TakenDownloads> taken = take_entries("VORNAXIL.SND", "CY");
  EXPECT_EQ(queue(), "BOB|/F/B.ZIP|B|N|\r\n");
  EXPECT_EQ(recovery_files(), std::vector<std::string>{"VORNAXIL.SND.RCT.999.1"});
  EXPECT_FALSE(testing::exists(dir_.file("VORNAXIL.SND.INO.DEAD-00000000.999.1.1")));
}

// A node killed at each step of a take or a put-back (just before the queue's rename, and
// just after it) leaves every entry once: in the queue or in force in a recovery file,
// which the next take on another node puts back.
TEST_F(QueueTest, ANodeKilledAroundTheQueueRewriteNeitherLosesNorDoublesAnEntry) {
  const std::string queue_text =
      "ANN|/F/1.ZIP|ONE|N|\r\nBOB|/F/B.ZIP|B|N|\r\nANN|/F/2.ZIP|TWO|N|\r\n";
  for (int rewrite : {1, 2}) {  // the take's rewrite of the queue, or the put-back's
    for (bool after_rename : {false, true}) {
      write_bytes("VORNAXIL.SND", queue_text);
      // The child does the take and put-back and leaves through _exit, so it runs no destructors
      // and the scratch directory it shares with the parent stays in place.
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int seen = 0;
        std::string target;
        // The hook gets the temporary's name just before the queue is replaced. The take makes the
        // first rewrite and the put-back the second; a rewrite that is not the chosen one returns
        // and goes on as usual.
        set_rewrite_hook_for_testing([&](const std::string& temp) {
          if (++seen != rewrite) return;
          if (!after_rename) _exit(0);  // dies with the new queue not yet in place
          // Does the rename in place of the code under test, so the child can die right after it
          // with no further step done.
          std::rename(temp.c_str(), "VORNAXIL.SND");
          _exit(0);  // dies with the new queue in place, before anything after it
        });
        std::unique_ptr<TakenDownloads> taken = take_entries("VORNAXIL.SND", "ANN");
        put_back(*taken);
        _exit(3);
      }
      int status = 0;
      // The child must be gone before the next take, since its entries count as abandoned only
      // once its lock has ended with it.
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      std::unique_ptr<TakenDownloads> next = take_entries("VORNAXIL.SND", "CY");
      // Counts are compared because the order depends on the moment of death. Before the take's
      // rename and after the put-back's the queue itself holds ANN's lines, and recovery must not
      // add them again; in the other two cases they exist only in the recovery file.
      EXPECT_EQ(line_counts(queue()), (std::map<std::string, int>{{"ANN|/F/1.ZIP|ONE|N|", 1},
                                                                  {"ANN|/F/2.ZIP|TWO|N|", 1},
                                                                  {"BOB|/F/B.ZIP|B|N|", 1}}))
          << "killed at rewrite " << rewrite << (after_rename ? " after" : " before")
          << " its rename:\n"
          << queue();
      EXPECT_TRUE(recovery_files().empty()) << rewrite << after_rename;
    }
  }
}

// The recovery file shows the queue's entries to those the queue shows them to only, and
// every account that may take from the queue finds it.
TEST_F(QueueTest, RecoveryFileTakesTheQueuesMode) {
  for (const mode_t mode : {0600, 0640, 0664}) {
    write_bytes("VORNAXIL.SND", "ANN|/F/1.ZIP|ONE|N|\r\n");
    ::chmod("VORNAXIL.SND", mode);
    std::unique_ptr<TakenDownloads> taken = take_entries("VORNAXIL.SND", "ANN");
    ASSERT_EQ(recovery_files().size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(recovery_files()[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
    // The register of their owners too: every account that may write the queue reads it.
    ASSERT_EQ(::stat("VORNAXIL.SND.RCI", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
    put_back(*taken);
  }
}

TEST_F(QueueTest, PutBackWaitsForTheQueueLock) {
  write_bytes("VORNAXIL.SND", "ANN|/F/1.ZIP|ONE|N|\r\n");
  std::unique_ptr<TakenDownloads> taken = take_entries("VORNAXIL.SND", "ANN");
  std::atomic<bool> done{false};
  // Declared outside the block because the join has to come after the lock is released: joining
  // inside would wait for a put-back that is itself waiting for the lock.
  std::thread other;
  {
    FileLock held(taken->lines->list_path());
    other = std::thread([&] {
      put_back(*taken);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A check that returned here would destroy a thread not yet joined, which ends the whole
    // program; this one notes the failure and goes on to the join.
    EXPECT_FALSE(done) << "put-back went ahead while another node held the queue";
    EXPECT_EQ(queue(), "");
  }
  other.join();
  EXPECT_EQ(queue(), "ANN|/F/1.ZIP|ONE|N|\r\n");
}

}  // namespace
}  // namespace quorvane
