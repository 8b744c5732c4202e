// Files a process keeps beside a shared list for as long as it lives (recovery files). Each
// is held under an open-file-description lock, so the kernel frees it however the process
// dies, and another process tells a dead owner's file by getting its lock. The names are the
// callers' (common/derived_names.h); nothing here lists a directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane {

struct Claim;

class OwnedFile {
 public:
  explicit OwnedFile(std::string path);  // nothing is created yet
  ~OwnedFile();                          // closes: the file stays, its lock goes
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;

  // Replaces the contents durably: `temporary` is created 0600 (O_EXCL) and given the mode,
  // owner and group of `like` before anything goes in, flushed, locked, renamed into place,
  // and the directory flushed.
  void replace(std::string_view contents, const std::string& temporary, const std::string& like);
  // Removes the file, durably; nothing happens when there is none.
  void remove();

  const std::string& path() const { return path_; }
  bool present() const { return fd_ >= 0; }
  // Whether another process holds the file's lock (its owner lives); asked without taking it.
  bool held_by_another() const;
  std::string contents() const;

 private:
  friend Claim claim_abandoned_file(const std::string&, const std::string&);
  friend Claim open_file_beside(const std::string&, const std::string&);
  std::string path_;
  int fd_ = -1;
};

// What a look at a recovery file another process may have left found.
struct Claim {
  enum class State {
    kAbsent,   // no such name
    kHeld,     // a regular file whose owner lives (its lock is held)
    kClaimed,  // its owner is gone: `file` is now this process's
    kRefused,  // not a file of this list's writers: left alone, `refusal` names it
  };
  State state = State::kAbsent;
  std::unique_ptr<OwnedFile> file;
  std::string refusal;
};

// Claims `path` when its owner is gone. Opened O_NOFOLLOW | O_NONBLOCK (a link is never
// followed, a FIFO never waited on); only a regular file with one link, owned by an account
// that may write `list` (its owner, this process's account, a file of its group when the
// group may write it, anyone's when all may), is taken; anything else is refused, untouched.
Claim claim_abandoned_file(const std::string& path, const std::string& list);

// Opens `path` for reading under the same rules, without a lock (a file kept under the list's
// own lock, such as the register of recovery files): kClaimed when it may be read.
Claim open_file_beside(const std::string& path, const std::string& list);

// Removes the name `path` (never what a link names), durably; false when there was none.
bool remove_name(const std::string& path);

// The inode number of a file; throws FatalError when it cannot be read.
std::uint64_t inode_number(const std::string& path);

// A second name (hard link) of a file, so that its inode number cannot pass to another file
// while the name lasts, even after this process dies: a later look at the number tells
// whether the file has been replaced since. A name left behind by an earlier holder is
// replaced. The name goes with the object unless left.
class InodeKeeper {
 public:
  // Throws FatalError when the link cannot be made.
  InodeKeeper(const std::string& path, std::string keeper);
  ~InodeKeeper();
  InodeKeeper(const InodeKeeper&) = delete;
  InodeKeeper& operator=(const InodeKeeper&) = delete;
  std::uint64_t number() const { return number_; }
  const std::string& name() const { return keeper_; }
  // The second name stays when this goes, as a killed process's does.
  void leave() { keeper_.clear(); }

 private:
  std::string keeper_;
  std::uint64_t number_ = 0;
};

}  // namespace quorvane
