#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/durable.h"
#include "platform/error.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "platform/record_file.h"
#include "platform/system_calls.h"
#include "tests/platform/file_test_helpers.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using file_testing::dir_entries;
using file_testing::in_child;
using file_testing::mode_of;
using testing::ScratchDir;
using Lines = std::vector<std::string>;

TEST(SplitLines, LineEndsAndEndOfFileMark) {
  struct Case {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\nc", {"a", "b", "c"}},  // mixed ends, last line without an end
      {"\r\n\r\n", {"", ""}},
      {"a\rb\r\n", {"a\rb"}},  // a lone CR is no line end
      {"a\r\nb\r\n\x1a", {"a", "b"}},
      {"a\r\nb\x1a", {"a", "b"}},
      {"a\r\n\x1a\x1a\x1a", {"a"}},
      {"a\r\n\x1a junk", {"a"}},
      {"a\r\n\x1a\r\n", {"a"}},
      {"\x1a", {}},
      {"a\x1a"
       "b\r\nc\r\n",
       {"a\x1a"
        "b",
        "c"}},  // a Ctrl-Z inside a line is a byte
      {std::string("a\0b\r\n\0\r\n", 8), {std::string("a\0b", 3), std::string("\0", 1)}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split_lines(c.text), c.lines) << ::testing::PrintToString(c.text);
}

TEST(SplitLines, MegabyteLine) {
  const std::string big(1 << 20, 'x');
  EXPECT_EQ(split_lines(big + "\r\nshort"), (Lines{big, "short"}));
}

TEST(ReadWrite, ReadCreatingMakesAMissingFileEmptyAndLeavesAnExistingOne) {
  ScratchDir dir;
  const std::string path = dir.file("LIST.TXT");
  EXPECT_EQ(read_lines_creating(path), Lines{});
  EXPECT_TRUE(file_exists(path));
  append_line(path, "one");
  EXPECT_EQ(read_file_creating(dir.file("list.txt")), "one\r\n");  // found in any case
  EXPECT_EQ(read_lines_creating(path), Lines{"one"});
  EXPECT_EQ(testing::read_bytes(path), "one\r\n");
  // What cannot be created is reported as ensure_file_exists reports it.
  const std::string missing_dir = dir.file("NO/LIST.TXT");
  std::string ensured, read_creating;
  try {
    ensure_file_exists(missing_dir);
  } catch (const FatalError& e) {
    ensured = e.what();
  }
  try {
    read_file_creating(missing_dir);
  } catch (const FatalError& e) {
    read_creating = e.what();
  }
  EXPECT_FALSE(ensured.empty());
  EXPECT_EQ(read_creating, ensured);
}

TEST(ReadWrite, LinesRoundTripAndMissingFileIsFatal) {
  ScratchDir dir;
  const std::string path = dir.file("LIST.TXT");
  EXPECT_FALSE(file_exists(path));
  ensure_file_exists(path);
  EXPECT_TRUE(file_exists(path));
  EXPECT_EQ(read_file(path), "");
  append_line(path, "one");
  append_line(dir.file("list.txt"), "two");  // the existing name is found in any case
  EXPECT_EQ(testing::read_bytes(path), "one\r\ntwo\r\n");
  ensure_file_exists(path);  // leaves an existing file as it is
  EXPECT_EQ(read_lines(path), (Lines{"one", "two"}));
  EXPECT_EQ(join_lines({"a", "", "b"}), "a\r\n\r\nb\r\n");
  EXPECT_FALSE(file_exists(dir.path()));  // a directory is not a file

  try {
    read_file(dir.file("MISSING.TXT"));
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("MISSING.TXT"), std::string::npos) << e.what();
  }
}

TEST(AppendBytes, ConcurrentAppendsStayWhole) {
  ScratchDir dir;
  const std::string path = dir.file("CALLERS.TMP");
  constexpr int kWriters = 4, kLines = 200;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string line(1000, static_cast<char>('a' + w));
      for (int i = 0; i < kLines; ++i) append_line(path, line);
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  const Lines lines = read_lines(path);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kLines));
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), 1000u);
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos);
  }
}

// The tails a file can end in, as DOS tools and hosts leave them.
struct Tail {
  const char* name;
  std::string bytes;  // nullptr-like: no file at all when `missing`
  bool missing;
  Lines lines;  // what a reader sees before the append
};

const Tail kTails[] = {
    {"no file", "", true, {}},
    {"empty file", "", false, {}},
    {"CR LF", "ONE\r\nTWO\r\n", false, {"ONE", "TWO"}},
    {"LF", "ONE\nTWO\n", false, {"ONE", "TWO"}},
    {"unended line", "ONE\r\nTWO", false, {"ONE", "TWO"}},
    {"Ctrl-Z", "ONE\r\nTWO\r\n\x1a", false, {"ONE", "TWO"}},
    {"unended line and Ctrl-Z", "ONE\r\nTWO\x1a", false, {"ONE", "TWO"}},
    {"CR LF Ctrl-Z CR LF", "ONE\r\nTWO\r\n\x1a\r\n", false, {"ONE", "TWO"}},
    {"Ctrl-Z and what readers ignore", "ONE\r\nTWO\r\n\x1aJUNK", false, {"ONE", "TWO"}},
    {"lone CR", "ONE\r\nTWO\r", false, {"ONE", "TWO\r"}},
    {"only Ctrl-Z", "\x1a", false, {}},
};

// An append always starts a line of its own and the file reads to the old lines plus the new.
TEST(AppendBytes, EveryTailReadsToTheOldLinesPlusTheNewOnes) {
  for (const Tail& tail : kTails) {
    SCOPED_TRACE(tail.name);
    ScratchDir dir;
    const std::string path = dir.file("CALLERS.TMP");
    if (!tail.missing) testing::write_bytes(path, tail.bytes);
    append_line(path, "        NEW");
    append_bytes(path, "BLOCK 1\r\nBLOCK 2\r\n");
    Lines want = tail.lines;
    for (const char* line : {"        NEW", "BLOCK 1", "BLOCK 2"}) want.emplace_back(line);
    EXPECT_EQ(read_lines(path), want);
    const std::string bytes = testing::read_bytes(path);
    EXPECT_EQ(bytes.find('\x1a'), std::string::npos) << bytes;
    EXPECT_EQ(bytes.substr(bytes.size() - 9), "BLOCK 2\r\n");
  }
}

// Only regular files are read, appended to or replaced: a FIFO never blocks, a directory or a
// device is refused, each with one line saying what it is.
TEST(RegularFilesOnly, FifoDirectoryAndDeviceAreRefusedWithOneLine) {
  ScratchDir dir;
  const std::string fifo = dir.file("DOOR.SYS");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("VORNAXIL.OLD").c_str(), 0755), 0);
  struct Case {
    std::string path;
    const char* kind;
  };
  std::vector<Case> cases = {{fifo, "a FIFO"}, {dir.file("VORNAXIL.OLD"), "a directory"}};
  // A device of its own (as /dev/null is), never a shared one that a faulty rewrite would
  // replace; only root may make one.
  if (mknod(dir.file("SFNODE.DAT").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    cases.push_back({dir.file("SFNODE.DAT"), "a device"});
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> uses = {
      {"read", [](const std::string& p) { read_file(p); }},
      {"ensure", [](const std::string& p) { ensure_file_exists(p); }},
      {"read creating", [](const std::string& p) { read_file_creating(p); }},
      {"append", [](const std::string& p) { append_line(p, "x"); }},
      {"rewrite", [](const std::string& p) { rewrite_file(p, "x"); }},
  };
  for (const Case& c : cases) {
    for (const auto& [use, run] : uses) {
      SCOPED_TRACE(std::string(use) + " " + c.path);
      // In a child, so that a blocking open fails the test instead of hanging it.
      const int rc = in_child([&] {
        alarm(5);
        try {
          run(c.path);
        } catch (const FatalError& e) {
          const std::string what = e.what();
          return what.find(c.kind) != std::string::npos && what.find('\n') == std::string::npos ? 0
                                                                                                : 2;
        }
        return 1;
      });
      EXPECT_EQ(rc, 0);
    }
  }
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // not replaced
}

// A file appended to and flushed later, whose name meanwhile became a FIFO: the flush says so
// in one line instead of waiting in open() for a writer.
TEST(RegularFilesOnly, FlushOfAnAppendedNameSwappedForAFifoDoesNotBlock) {
  ScratchDir dir;
  const std::string log = dir.file("CALLERS.TMP");
  const int rc = in_child([&] {
    alarm(5);
    append_line_flushed_later(log, "a caller");
    if (unlink(log.c_str()) != 0 || mkfifo(log.c_str(), 0600) != 0) return 3;
    try {
      flush_appended_files();
    } catch (const FatalError& e) {
      return std::string(e.what()).find("a FIFO") != std::string::npos ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(rc, 0);
}

// Every descriptor the file layer holds is close-on-exec: a transfer program started while a
// record file and a lock are open inherits neither.
TEST(Descriptors, HeldFilesAreCloseOnExec) {
  ScratchDir dir;
  RecordFile members(dir.file("VORNAXIL.DAT"), 82);
  FileLock lock(dir.file("VORNAXIL.DAT"));
  int checked = 0;
  for (const std::string& name : dir_entries("/proc/self/fd")) {
    char target[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, static_cast<std::size_t>(n)).rfind(dir.path(), 0) != 0)
      continue;  // not one of this test's files
    EXPECT_TRUE(fcntl(std::stoi(name), F_GETFD) & FD_CLOEXEC) << std::string(target, n);
    ++checked;
  }
  EXPECT_EQ(checked, 2);  // the member file and its lock file
}

TEST(AppendBytes, AppendThatDoesNotFitIsCutBack) {
  // The file-size limit makes the write come up short (or fail), as a full disk does.
  struct Case {
    std::size_t old_size;
    rlim_t limit;
  } cases[] = {{5, 20}, {20, 20}};
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string path = dir.file("LOG");
    const std::string old(c.old_size, 'o');
    testing::write_bytes(path, old);
    const int rc = in_child([&] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit lim{c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &lim);
      try {
        append_bytes(path, std::string(100, 'n'));
      } catch (const FatalError&) {
        return 0;
      }
      return 1;
    });
    EXPECT_EQ(rc, 0) << "no FatalError for old size " << c.old_size;
    EXPECT_EQ(testing::read_bytes(path), old);
  }
}

}  // namespace
}  // namespace quorvane
