#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::ScratchDir;
using Lines = std::vector<std::string>;

std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (const dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs `body` in a child process and returns its exit status (128 + signal when killed).
template <typename Body>
int in_child(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
      rc = 98;
    }
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return testing::exit_status(status);
}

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

TEST(RewriteFile, ReplacesContentsAndKeepsMode) {
  ScratchDir dir;
  const mode_t old_umask = umask(022);
  const std::string fresh = dir.file("NEW.DAT");
  rewrite_file(fresh, "new\r\n");
  EXPECT_EQ(testing::read_bytes(fresh), "new\r\n");
  EXPECT_EQ(mode_of(fresh), 0644u);
  umask(old_umask);

  for (mode_t mode : {0600, 0640, 0664, 0444}) {
    const std::string path = dir.file("DAILYLMT.DAT");
    testing::write_bytes(path, "old contents that are longer\r\n");
    chmod(path.c_str(), mode);
    rewrite_file(dir.file("dailylmt.dat"), "x\r\n");  // the existing name, in any case
    EXPECT_EQ(testing::read_bytes(path), "x\r\n");
    EXPECT_EQ(mode_of(path), mode);
  }
  EXPECT_EQ(dir_entries(dir.path()).size(), 2u);  // no temporaries, no second spelling
}

TEST(RewriteFile, KeepsASymbolicLink) {
  ScratchDir dir;
  testing::write_bytes(dir.file("real.txt"), "old");
  ASSERT_EQ(symlink("real.txt", dir.file("LINK.TXT").c_str()), 0);
  rewrite_file(dir.file("LINK.TXT"), "new");
  struct stat st;
  ASSERT_EQ(lstat(dir.file("LINK.TXT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testing::read_bytes(dir.file("real.txt")), "new");
}

TEST(RewriteFile, KilledBeforeRenameLeavesOriginalAndLeftoverIsCleaned) {
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.OLD");
  testing::write_bytes(path, "original\r\n");
  const int rc = in_child([&] {
    set_rewrite_hook_for_testing([](const std::string&) { kill(getpid(), SIGKILL); });
    rewrite_file(path, "replacement\r\n");
    return 0;
  });
  EXPECT_EQ(rc, 128 + SIGKILL);
  EXPECT_EQ(testing::read_bytes(path), "original\r\n");
  EXPECT_EQ(dir_entries(dir.path()).size(), 2u);  // the dead process's temporary

  // Another file's temporaries and a live process's are left alone.
  const std::string other = dir.file(".OTHER.1.ab.tmp");
  const std::string live = dir.file(".VORNAXIL.OLD." + std::to_string(getppid()) + ".ab.tmp");
  testing::write_bytes(other, "");
  testing::write_bytes(live, "");
  rewrite_file(path, "next\r\n");
  EXPECT_EQ(testing::read_bytes(path), "next\r\n");
  EXPECT_EQ(dir_entries(dir.path()).size(), 3u);
  EXPECT_TRUE(testing::exists(other));
  EXPECT_TRUE(testing::exists(live));
}

TEST(RewriteFile, FailureRemovesTemporaryAndKeepsOriginal) {
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.SND");
  const std::string original = "keep me\r\n";
  testing::write_bytes(path, original);

  set_rewrite_hook_for_testing(
      [](const std::string& temp) { throw FatalError("cannot rename", temp, "test"); });
  EXPECT_THROW(rewrite_file(path, "lost\r\n"), FatalError);
  set_rewrite_hook_for_testing({});
  EXPECT_EQ(testing::read_bytes(path), original);
  EXPECT_EQ(dir_entries(dir.path()).size(), 1u);

  // A write that fails (the file-size limit standing in for a full disk).
  const int rc = in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{64, 64};
    setrlimit(RLIMIT_FSIZE, &lim);
    try {
      rewrite_file(path, std::string(1000, 'z'));
    } catch (const FatalError&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(testing::read_bytes(path), original);
  EXPECT_EQ(dir_entries(dir.path()).size(), 1u);

  EXPECT_THROW(rewrite_file(dir.file("NO/SUCH/DIR.TXT"), "x"), FatalError);
}

}  // namespace
}  // namespace quorvane
