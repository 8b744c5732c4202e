// The system-call seam, replaced in this process: each of platform's file operations fails at
// every call it makes in turn (opens, writes, flushes, truncations, renames, links, removals,
// closes), and each failure leaves the file as it was before or after, never in between, and
// no temporary behind.
#include "platform/system_calls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/derived_names.h"
#include "platform/account.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/owned_file.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::ScratchDir;

// Which call of the seam fails: the `fail_at`-th one that changes a file or a descriptor
// (0: none); the names of those seen.
struct Faults {
  long fail_at = 0;
  long seen = 0;
  std::set<std::string> names;
};
Faults g_faults;

template <typename T>
T failed() {
  if constexpr (std::is_pointer_v<T>) {
    return nullptr;
  } else {
    return static_cast<T>(-1);
  }
}

bool fails_now(const char* name) {
  g_faults.names.insert(name);
  return ++g_faults.seen == g_faults.fail_at;
}

// A failing twin of every call; installed for each call with an effect on files.
#define FAILING_TWIN(ret, name, real, params, args, effect) \
  ret failing_##name params {                               \
    if (fails_now(#name)) {                                 \
      errno = EIO;                                          \
      return failed<ret>();                                 \
    }                                                       \
    return os::system_table().name args;                    \
  }
QUORVANE_SYSTEM_CALLS(FAILING_TWIN)
#undef FAILING_TWIN

// Runs `operation` with the seam's `at`-th changing call failing.
class FailingSeam {
 public:
  explicit FailingSeam(long at) {
    g_faults = Faults{};
    g_faults.fail_at = at;
#define INSTALL(ret, name, real, params, args, effect) \
  if (std::string_view(#effect) != "NONE") os::table().name = &failing_##name;
    QUORVANE_SYSTEM_CALLS(INSTALL)
#undef INSTALL
  }

 private:
  os::ScopedTable saved_;
};

std::set<std::string> leftovers(const std::string& dir, const std::set<std::string>& expected) {
  std::set<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!expected.count(name)) found.insert(name);
  }
  return found;
}

struct Case {
  const char* what;
  std::string before;                           // the file's bytes at the start
  std::function<void(const std::string&)> run;  // the operation on the file's path
  std::set<std::string> after;                  // the bytes it may hold afterwards
  std::set<std::string> calls;                  // calls the operation must make through the seam
};

TEST(SystemCallSeam, EveryCallOfAFileOperationCanFailAndLeavesNoHalfState) {
  const Case cases[] = {
      {"durable rewrite",
       "old\r\n",
       [](const std::string& p) { rewrite_file(p, "new\r\n"); },
       {"old\r\n", "new\r\n"},
       {"open", "write", "fsync", "rename", "close"}},
      {"append over an end mark",
       "a\r\n\x1a",
       [](const std::string& p) { append_line(p, "b"); },
       // The end mark goes first; without it the file reads as the same lines.
       {"a\r\n\x1a", "a\r\n", "a\r\nb\r\n"},
       {"open", "ftruncate", "write", "close"}},
      {"append to a last line without its end",
       "a",
       [](const std::string& p) { append_line(p, "b"); },
       {"a", "a\r\nb\r\n"},
       {"open", "write", "close"}},
  };
  for (const Case& c : cases) {
    long total = 0;
    {
      ScratchDir dir;
      const std::string path = dir.file("LIST.TXT");
      testing::write_bytes(path, c.before);
      FailingSeam counting(0);
      c.run(path);
      total = g_faults.seen;
      for (const std::string& call : c.calls)
        EXPECT_TRUE(g_faults.names.count(call)) << c.what << " made no " << call << " call";
    }
    ASSERT_GT(total, 0) << c.what;
    for (long at = 1; at <= total; ++at) {
      ScratchDir dir;
      const std::string path = dir.file("LIST.TXT");
      testing::write_bytes(path, c.before);
      {
        FailingSeam failing(at);
        try {
          c.run(path);
        } catch (const FatalError&) {
        }
      }
      const std::string bytes = testing::read_bytes(path);
      EXPECT_TRUE(c.after.count(bytes))
          << c.what << ", call " << at << " of " << total << " failing: holds \"" << bytes << "\"";
      const std::set<std::string> left = leftovers(dir.path(), {"LIST.TXT"});
      for (const std::string& name : left) {
        // A lock file may stay (it is never removed); nothing else may.
        EXPECT_EQ(name, derived_names::lock_file("LIST.TXT"))
            << c.what << ", call " << at << " failing left " << name;
      }
    }
  }
}

// A lock file's creation and lock go through the seam too, so a test can stall or fail them.
TEST(SystemCallSeam, TakingALockGoesThroughTheSeam) {
  ScratchDir dir;
  const std::string path = dir.file("LIST.TXT");
  testing::write_bytes(path, "x\r\n");
  os::ScopedTable saved;
  static int lock_calls = 0;
  lock_calls = 0;
  os::table().fcntl_lock = [](int fd, int cmd, struct flock* lock) {
    ++lock_calls;
    return os::system_table().fcntl_lock(fd, cmd, lock);
  };
  { FileLock lock(path); }
  EXPECT_GT(lock_calls, 0);
}

// A file beside a list that its owner removes between this process's open and its look at the
// file (a call ending on another node) is gone, like a name not there, never "left alone" as a
// planted file with no name.
TEST(SystemCallSeam, AFileRemovedBetweenItsOpenAndItsLookIsGone) {
  ScratchDir dir;
  const std::string list = dir.file("LIST.TXT");
  static std::string removed;
  removed = dir.file("LIST.TXT.RCV.1");
  testing::write_bytes(list, "x\r\n");
  testing::write_bytes(removed, "y\r\n");
  std::vector<std::string> said;
  set_left_alone_sink([&said](const std::string& line) { said.push_back(line); });
  Claim claim;
  {
    os::ScopedTable saved;
    os::table().fstat = [](int fd, struct stat* st) {
      ::unlink(removed.c_str());  // the owner, between the open and this look
      return os::system_table().fstat(fd, st);
    };
    claim = claim_abandoned_file(removed, list);
  }
  set_left_alone_sink({});
  EXPECT_EQ(claim.state, Claim::State::kAbsent);
  EXPECT_EQ(said, std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvane
