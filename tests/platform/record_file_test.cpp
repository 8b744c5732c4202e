#include "platform/record_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/journal_entry.h"
#include "platform/error.h"
#include "platform/system_calls.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::ScratchDir;

TEST(RecordFile, ReadPastEndIsZeroFilled) {
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.DAT");
  testing::write_bytes(path, std::string(82, 'a') + std::string(18, 'b'));  // 1 record + 18 bytes
  RecordFile file(path, 82);
  EXPECT_EQ(file.length(), 100u);
  struct Case {
    std::uint64_t n;
    std::size_t real;
    std::string expected;
  } cases[] = {
      {1, 82, std::string(82, 'a')},
      {2, 18, std::string(18, 'b') + std::string(64, '\0')},
      {3, 0, std::string(82, '\0')},
      {1000000, 0, std::string(82, '\0')},
  };
  for (const auto& c : cases) {
    std::string buf(82, 'Z');
    EXPECT_EQ(file.read(c.n, buf.data()), c.real) << c.n;
    EXPECT_EQ(buf, c.expected) << c.n;
  }
  std::string block(3 * 82, 'Z');
  EXPECT_EQ(file.read_block(1, 3, block.data()), 100u);
  EXPECT_EQ(block, std::string(82, 'a') + std::string(18, 'b') + std::string(146, '\0'));

  std::string buf(82, 'Z');
  EXPECT_THROW(file.read(0, buf.data()), FatalError);
  EXPECT_THROW(file.read(~std::uint64_t{0}, buf.data()), FatalError);
}

TEST(RecordFile, WriteExtendsAndTruncates) {
  ScratchDir dir;
  const std::string path = dir.file("MEMBERS.DAT");
  {
    RecordFile file(path, 10);  // created
    EXPECT_EQ(file.length(), 0u);
    file.write(3, "0123456789");
    EXPECT_EQ(file.length(), 30u);
    file.write(1, "abcdefghij");
    file.sync();
  }
  EXPECT_EQ(testing::read_bytes(path), "abcdefghij" + std::string(10, '\0') + "0123456789");
  RecordFile file(dir.file("members.dat"), 10);  // the existing name, in any case
  file.truncate_records(1);
  EXPECT_EQ(testing::read_bytes(path), "abcdefghij");
  EXPECT_THROW(file.write(0, "0123456789"), FatalError);
  EXPECT_THROW(RecordFile(dir.file("NO/SUCH.DAT"), 10), FatalError);
}

// A record write that the disk takes only half of (here a file-size limit that lets 41 of
// the 82 bytes through) is taken back: the file keeps its old length and bytes, never half
// a record.
TEST(RecordFile, WriteCutShortIsTakenBack) {
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.DAT");
  const std::string before = std::string(82, 'a') + std::string(82, 'b');
  for (std::uint64_t n : {2u, 3u}) {  // over a record that is there, and past the end
    testing::write_bytes(path, before);
    const off_t limit = static_cast<off_t>((n - 1) * 82 + 41);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit fsize{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) _exit(2);
      try {
        RecordFile file(path, 82);
        // Past the limit when extending; in place, the record's second half is past it.
        const std::string record(82, 'N');
        file.write(n, record.data());
      } catch (const FatalError&) {
        _exit(0);
      }
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "record " << n << ": the failed write was not reported";
    EXPECT_EQ(testing::read_bytes(path), before) << "record " << n;
  }
}

// The journal of a file of 82-byte records whose record 7 crosses a sector (offset 492).
struct JournalCase {
  const char* name;
  std::string record_now;  // record 7 as the next opener finds it
  std::string entry;       // the journal it finds
  std::string expected;    // record 7 after the open
};

TEST(RecordFileJournal, AnEntryIsAppliedOnlyWhereTheRecordHoldsItsOldOrNewBytes) {
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.DAT");
  const std::string journal = path + ".JNL";
  const std::string old_bytes(82, 'o'), new_bytes(82, 'n');
  const std::string torn = std::string(20, 'n') + std::string(62, 'o');  // first sector only
  std::string changed = old_bytes;  // a tool that keeps no journal changed it since
  changed[40] = 'X';
  std::string mixed_changed = torn;
  mixed_changed[70] = 'X';
  testing::write_bytes(path, std::string(10 * 82, '.'));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  auto entry = [&](std::uint64_t inode) {
    return journal_entry::encode(inode, 7, old_bytes, new_bytes);
  };
  std::string bad_checksum = entry(st.st_ino);
  bad_checksum[30] ^= 1;
  std::string retired = entry(st.st_ino);
  retired.replace(0, 4, journal_entry::kRetiredMagic);
  const JournalCase cases[] = {
      {"in-place write never started", old_bytes, entry(st.st_ino), new_bytes},
      {"in-place write torn", torn, entry(st.st_ino), new_bytes},
      {"in-place write done", new_bytes, entry(st.st_ino), new_bytes},
      {"record changed in place since", changed, entry(st.st_ino), changed},
      {"torn, then changed", mixed_changed, entry(st.st_ino), mixed_changed},
      {"entry retired", old_bytes, retired, old_bytes},
      {"another file's entry", old_bytes, entry(st.st_ino + 1), old_bytes},
      {"entry torn (checksum)", old_bytes, bad_checksum, old_bytes},
  };
  for (const JournalCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RecordFile file(path, 82);  // in place: no journal
      file.write(7, c.record_now.data());
    }
    testing::write_bytes(journal, c.entry);
    RecordFile::replay_journal(path, 82);
    EXPECT_EQ(testing::read_bytes(path).substr(6 * 82, 82), c.expected);
    // The journal keeps its length; what was in force is retired by its magic.
    const std::string after = testing::read_bytes(journal);
    EXPECT_EQ(after.size(), journal_entry::entry_length(82));
    EXPECT_FALSE(journal_entry::decode(after, 82).has_value());
  }
}

// The journal is made at its full length when the file is opened for writing, before any
// record changes, and keeps that length through journaled writes.
TEST(RecordFileJournal, IsMadeAtItsLengthOnOpenAndKeptAtIt) {
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.DAT");
  const std::string journal = path + ".JNL";
  RecordFile file(path, 82, RecordFile::Writes::kJournaled);
  EXPECT_EQ(testing::read_bytes(journal), journal_entry::retired(82));
  for (char c : {'a', 'b'}) {
    file.write(7, std::string(82, c).data());  // across a sector: journaled
    EXPECT_EQ(testing::read_bytes(journal).size(), journal_entry::entry_length(82));
    EXPECT_FALSE(journal_entry::decode(testing::read_bytes(journal), 82).has_value());
  }
  EXPECT_EQ(testing::read_bytes(path).substr(6 * 82), std::string(82, 'b'));
  // A making cut short (a power cut inside it) is made whole at the next open.
  testing::write_bytes(journal, journal_entry::retired(82).substr(0, 10));
  { RecordFile again(path, 82, RecordFile::Writes::kJournaled); }
  EXPECT_EQ(testing::read_bytes(journal), journal_entry::retired(82));
}

// A call that changes no record crossing a sector pays no flush for the journal: only the
// first open after a retirement flushes it, then clears it (settled, as a new journal is); a
// settled journal is neither written nor flushed. The retirement is flushed before the journal
// is cleared, so a settled journal never stands on a disk that still holds the entry.
TEST(RecordFileJournal, ASettledJournalCostsNoWriteOrFlush) {
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.DAT");
  const std::string journal = path + ".JNL";
  testing::write_bytes(path, std::string(10 * 82, '.'));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  struct Counts {
    int journal_writes = 0, flushes = 0;
  };
  static Counts counts;
  static std::string journal_name;
  journal_name = journal;
  auto opened = [&](const std::string& journal_before) {
    testing::write_bytes(journal, journal_before);
    counts = {};
    os::ScopedTable saved;
    os::table().pwrite = [](int fd, const void* buf, size_t n, off_t offset) {
      char link[64], target[4096] = {};
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      if (::readlink(link, target, sizeof target - 1) > 0 && journal_name == target)
        ++counts.journal_writes;
      return os::system_table().pwrite(fd, buf, n, offset);
    };
    os::table().fdatasync = [](int fd) {
      ++counts.flushes;
      return os::system_table().fdatasync(fd);
    };
    { RecordFile file(path, 82, RecordFile::Writes::kJournaled); }
    return testing::read_bytes(journal);
  };
  const std::string settled = journal_entry::retired(82);
  std::string served =
      journal_entry::encode(st.st_ino, 7, std::string(82, 'o'), std::string(82, 'n'));
  served.replace(0, 4, journal_entry::kRetiredMagic);  // retired by its magic, not yet flushed
  EXPECT_EQ(opened(served), settled);
  EXPECT_EQ(counts.flushes, 1);
  EXPECT_GE(counts.journal_writes, 1);
  EXPECT_EQ(opened(settled), settled);
  EXPECT_EQ(counts.flushes, 0);
  EXPECT_EQ(counts.journal_writes, 0);
  // A journaled write leaves its entry retired, not settled: the next open flushes it.
  {
    RecordFile file(path, 82, RecordFile::Writes::kJournaled);
    file.write(7, std::string(82, 'n').data());
  }
  EXPECT_NE(testing::read_bytes(journal), settled);
  EXPECT_EQ(opened(testing::read_bytes(journal)), settled);
  EXPECT_EQ(counts.flushes, 1);
  EXPECT_EQ(testing::read_bytes(path).substr(6 * 82, 82), std::string(82, 'n'));
}

}  // namespace
}  // namespace quorvane
