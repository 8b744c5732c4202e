#include "platform/record_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/error.h"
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

}  // namespace
}  // namespace quorvane
