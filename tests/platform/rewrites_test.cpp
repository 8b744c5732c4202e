// Durable rewrites: contents, mode and links kept, temporaries never open to others and never
// left behind, the directory listed and flushed as needed.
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
#include "platform/files.h"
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

// A private file's new contents are never readable by others: the temporary is 0600 from its
// creation. A watcher stats every new name in the directory the moment it appears, while a
// large rewrite is going on.
TEST(RewriteFile, TemporaryOfAPrivateFileIsNeverOpenToOthers) {
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.SND");
  testing::write_bytes(path, "old\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const mode_t old_umask = umask(022);
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
  std::atomic<int> widest{0};
  std::thread watcher([&] {
    alignas(inotify_event) char buf[4096];
    const ssize_t n = read(watch, buf, sizeof buf);
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
      struct stat st;
      if (e->len > 0 && stat(dir.file(e->name).c_str(), &st) == 0)
        widest = widest | static_cast<int>(st.st_mode & 0777);
      off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  });
  rewrite_file(path, std::string(32 << 20, 'x'));
  watcher.join();
  close(watch);
  umask(old_umask);
  EXPECT_EQ(widest & 077, 0) << std::oct << widest;
  EXPECT_EQ(mode_of(path), 0600u);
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

// A run lists a directory once: its own rewrites (a temporary made, renamed over a name or
// into a new one) and its sweep of leftovers keep the names it read current, while a name
// another program adds is still seen at the next lookup.
TEST(RewriteFile, ARunListsADirectoryOnceThroughItsOwnRewrites) {
  ScratchDir dir;
  testing::write_bytes(dir.file("KEPT.DAT"), "old\r\n");
  const std::size_t before = directory_listings_for_testing();
  EXPECT_EQ(resolve_path(dir.file("missing.lst")), dir.file("missing.lst"));  // lists
  rewrite_file(dir.file("KEPT.DAT"), "new\r\n");
  rewrite_file(dir.file("NEW.DAT"), "made\r\n");
  rewrite_file(dir.file("KEPT.DAT"), "newer\r\n");
  EXPECT_EQ(resolve_path(dir.file("new.dat")), dir.file("NEW.DAT"));
  EXPECT_EQ(resolve_path(dir.file("Missing.Lst")), dir.file("Missing.Lst"));
  EXPECT_EQ(directory_listings_for_testing(), before + 1);
  std::vector<std::string> names = dir_entries(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KEPT.DAT", "NEW.DAT"}));  // no temporary left

  testing::write_bytes(dir.file("Other.Dat"), "");  // not this run's own change
  EXPECT_EQ(resolve_path(dir.file("OTHER.DAT")), dir.file("Other.Dat"));
  EXPECT_EQ(directory_listings_for_testing(), before + 2);
}

// A rewrite flushes the new contents and then the directory; the form for a file nothing
// relies on flushes the contents alone.
TEST(RewriteFile, TheNameIsFlushedUnlessLeftToTheSystem) {
  ScratchDir dir;
  const std::string path = dir.file("DOOR.SYS");
  for (bool flush_name : {true, false}) {
    static int files, directories;
    files = directories = 0;
    {
      os::ScopedTable saved;
      os::table().fsync = [](int fd) {
        struct stat st;
        ++(fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? directories : files);
        return os::system_table().fsync(fd);
      };
      if (flush_name) {
        rewrite_file(path, "flushed\r\n");
      } else {
        rewrite_file_name_unflushed(path, "left\r\n");
      }
    }
    EXPECT_EQ(testing::read_bytes(path), flush_name ? "flushed\r\n" : "left\r\n");
    EXPECT_EQ(files, 1);
    EXPECT_EQ(directories, flush_name ? 1 : 0);
  }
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
