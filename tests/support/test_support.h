// Helpers shared by the tests: a scratch directory, whole-file reads and writes, and the
// pieces every launcher of a built program uses.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane::testing {

// A fresh directory under TMPDIR, removed with everything in it at the end of the scope.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Changes the current directory for the scope (the programs work in the current directory).
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir);
  ~InDirectory();

 private:
  std::string old_;
};

void write_bytes(const std::string& path, const std::string& bytes);
std::string read_bytes(const std::string& path);  // "" when missing
bool exists(const std::string& path);

// A built program as the tests run it: build/test-bin/<name>.
std::string program_path(const std::string& name);

// Whether a node could take the lock of the shared file `path` now, tried without waiting
// through a descriptor of its own.
bool lock_is_free(const std::string& path);

// libfaketime's library on this machine, "" when it is not installed.
std::string faketime_library();

// Settings that run a program on a faked clock from `when` ("YYYY-MM-DD HH:MM:SS"), frozen or
// running on from there. libfaketime is preloaded directly: the faketime wrapper leaves a
// semaphore behind when it is killed, and a later wrapper that gets the same pid then fails.
// A sanitized program is told to accept a library loaded ahead of its runtime.
std::vector<std::string> faked_clock(const std::string& when, bool frozen = false);

// Every byte value once, then seeded random bytes, cut to `size`: a file to send intact.
std::string binary_test_bytes(std::size_t size, unsigned seed);

// The child's side of a launch, after its descriptors are set: into `dir`, the environment
// additions ("NAME=value") made, then the program. Status 127 when any of it fails.
[[noreturn]] void exec_in(const std::string& dir, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env);

// The child's side of a file receiver in `dir`, its descriptors set: rx NAME for protocol
// X, rb for Y, rz for any other. Status 126 when `dir` is not there, 127 without a receiver.
[[noreturn]] void exec_receiver(const std::string& dir, char protocol, const std::string& name);

// A wait status as the tests report it: the exit status, or 128 + the signal that ended it.
int exit_status(int wait_status);

// The host's node file SFNODE.DAT naming `notices` as the notice directory (28 characters
// at most), the rest of its 256 bytes zero.
std::string node_file_bytes(const std::string& notices);

// Runs a program with arguments in `dir`, environment additions as "NAME=value";
// stdin from `input`, returns exit status and fills `output` with stdout+stderr.
int run(const std::string& dir, const std::vector<std::string>& argv,
        const std::vector<std::string>& env, const std::string& input, std::string& output);

// An account of its own (and a group of the same name) for a test that plays another local
// user: created with useradd, removed with userdel at the end of the scope. Only root may;
// otherwise available() is false and why() says so, for GTEST_SKIP.
class OtherAccount {
 public:
  OtherAccount();
  ~OtherAccount();
  OtherAccount(const OtherAccount&) = delete;
  OtherAccount& operator=(const OtherAccount&) = delete;
  bool available() const { return uid_ != static_cast<uid_t>(-1); }
  const std::string& why() const { return why_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  const std::string& name() const { return name_; }
  // Runs `body` in a child process under this account's uid and gid (and the supplementary
  // `groups`, none by default); returns its exit status, or -1 when it did not exit.
  int run_as(const std::function<int()>& body, const std::vector<gid_t>& groups = {}) const;
  // Gives `dir` and everything under it (links themselves, not what they name) to this
  // account and its group.
  void give_tree(const std::string& dir) const;
  // Makes this account a member of `other`'s group in /etc/group; false when usermod fails.
  bool join_group_of(const OtherAccount& other) const;
  // Why this account cannot reach `path` (a directory on the way it may not search, as under
  // a private mktemp directory); empty when it can.
  std::string cannot_reach(const std::string& path) const;

 private:
  std::string name_;
  std::string why_;
  uid_t uid_ = static_cast<uid_t>(-1);
  gid_t gid_ = static_cast<gid_t>(-1);
};

}  // namespace quorvane::testing
