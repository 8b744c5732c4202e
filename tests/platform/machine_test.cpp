// Names that mean "this process" on a board that several machines share. A second machine
// is stood in for by a pid namespace of its own, where pids repeat ours (root only).
#include "platform/machine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/derived_names.h"
#include "platform/files.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::ScratchDir;

// Reads one line written by a child (up to its '\n'), "" at end of file.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// A process on "another machine": in a new pid namespace, numbered `number` there, that
// makes the temporary of a rewrite of `dir`/`name` in progress and stays alive. The reply is
// its owner part; `init` is the namespace's first process (seen from here), to end it with.
std::string start_other_machine(const std::string& dir, const std::string& name, pid_t number,
                                pid_t* init) {
  int owner_pipe[2], init_pipe[2];
  if (pipe(owner_pipe) != 0 || pipe(init_pipe) != 0) return "";
  const pid_t outer = fork();
  if (outer == 0) {
    close(owner_pipe[0]);
    close(init_pipe[0]);
    if (unshare(CLONE_NEWPID) != 0) _exit(2);
    const pid_t first = fork();  // pid 1 of the new namespace
    if (first == 0) {
      // Its next child takes the number `number`.
      const int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
      const std::string last = std::to_string(number - 1);
      if (fd < 0 || ::write(fd, last.data(), last.size()) < 0) _exit(3);
      ::close(fd);
      if (fork() == 0) {
        testing::write_bytes(dir + "/" + derived_names::temporary_file(name, process_owner(), "ab"),
                             "being written");
        const std::string reply = process_owner() + "\n";
        if (::write(owner_pipe[1], reply.data(), reply.size()) < 0) _exit(4);
        pause();
        _exit(0);
      }
      wait(nullptr);
      _exit(0);
    }
    const std::string reply = std::to_string(first) + "\n";
    if (::write(init_pipe[1], reply.data(), reply.size()) < 0) _exit(4);
    _exit(0);
  }
  close(owner_pipe[1]);
  close(init_pipe[1]);
  *init = static_cast<pid_t>(std::atol(read_line(init_pipe[0]).c_str()));
  const std::string owner = read_line(owner_pipe[0]);
  close(owner_pipe[0]);
  close(init_pipe[0]);
  waitpid(outer, nullptr, 0);
  return owner;
}

TEST(MachineNames, ATemporaryOfAnotherMachineStaysAndOursGoesOnceItsProcessIsDead) {
  if (geteuid() != 0) GTEST_SKIP() << "a pid namespace of its own needs root";
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.OLD");
  testing::write_bytes(path, "old\r\n");
  // A pid that no process here has any more.
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);

  pid_t init = 0;
  const std::string theirs_owner = start_other_machine(dir.path(), "VORNAXIL.OLD", dead, &init);
  ASSERT_FALSE(theirs_owner.empty()) << "the other machine's process did not start";
  // The same pid, told apart by the machine part.
  EXPECT_EQ(theirs_owner.substr(theirs_owner.rfind('.') + 1), std::to_string(dead));
  EXPECT_NE(theirs_owner.substr(0, theirs_owner.rfind('.')), machine_part());
  const std::string theirs =
      dir.file(derived_names::temporary_file("VORNAXIL.OLD", theirs_owner, "ab"));
  const std::string ours = dir.file(derived_names::temporary_file(
      "VORNAXIL.OLD", machine_part() + "." + std::to_string(dead), "cd"));
  testing::write_bytes(ours, "left by a dead process of this machine");

  rewrite_file(path, "new\r\n");
  EXPECT_EQ(testing::read_bytes(path), "new\r\n");
  EXPECT_TRUE(testing::exists(theirs)) << "another machine's live rewrite lost its temporary";
  EXPECT_FALSE(testing::exists(ours)) << "this machine's dead process's temporary stayed";

  if (init > 0) ::kill(init, SIGKILL);  // ends the namespace and the process in it
}

TEST(MachineNames, OnlyThisMachinesDeadProcessesAreJudgedDead) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead);
  const struct {
    std::string owner;
    bool dead;
  } cases[] = {
      {machine_part() + "." + d, true},
      {d, true},  // a bare pid, as programs before machine parts named their files
      {"otherhost-0badf00d." + d, false},
      {process_owner(), false},
      {machine_part() + "." + std::to_string(getppid()), false},
      {machine_part() + ".x1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(owner_dead_here(c.owner), c.dead) << c.owner;
}

TEST(MachineNames, TheOwnerOfAnyFilesTemporaryIsReadBack) {
  EXPECT_EQ(derived_names::temporary_owner(
                derived_names::temporary_file("VORNAXIL.OLD", process_owner(), "0a1b")),
            process_owner());
  const struct {
    const char* entry;
    const char* owner;
  } cases[] = {
      {".VORNAXIL.OLD.bbs-2-0badf00d.123.ab12.tmp", "bbs-2-0badf00d.123"},
      {".X.host-0badf00d.7.ab.tmp", "host-0badf00d.7"},
      {".VORNAXIL.OLD.123.ab12.tmp", "123"},  // as programs before machine parts named them
      {".VORNAXIL.OLD.123.zz.tmp", ""},       // no hex part
      {".VORNAXIL.OLD.12a.ff.tmp", ""},
      {".VORNAXIL.OLD.1234567890.ff.tmp", ""},  // no pid has ten digits
      {"VORNAXIL.OLD.123.ff.tmp", ""},
      {".123.ff.tmp", ""},  // no file name
      {".VORNAXIL.OLD", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(derived_names::temporary_owner(c.entry), std::string_view(c.owner)) << c.entry;
}

TEST(SharedFileSystem, ALocalDirectoryIsNone) {
  ScratchDir dir;
  EXPECT_EQ(shared_file_system(dir.path()), "");
  EXPECT_EQ(shared_file_system(dir.file("missing")), "");
}

}  // namespace
}  // namespace quorvane
