// Files a process keeps beside a shared file for as long as it lives (recovery files). Each
// is held under an open-file-description lock, so the kernel frees it however the process
// dies, and another process tells a dead owner's file by getting its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

class OwnedFile {
 public:
  explicit OwnedFile(std::string path);  // nothing is created yet
  ~OwnedFile();                          // closes: the file stays, its lock goes
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;

  // Replaces the contents durably: `temporary` is created 0600 and given the mode, owner
  // and group of `like` before anything goes in, flushed, locked, renamed into place, and
  // the directory flushed.
  void replace(std::string_view contents, const std::string& temporary, const std::string& like);
  // Renames the file, durably (the directory flushed).
  void rename_to(const std::string& new_path);
  // Removes the file, durably; nothing happens when there is none.
  void remove();

  const std::string& path() const { return path_; }
  bool present() const { return fd_ >= 0; }
  std::string contents() const;

 private:
  friend std::vector<std::unique_ptr<OwnedFile>> claim_abandoned_files(
      const std::string&, const std::vector<std::string>&);
  std::string path_;
  int fd_ = -1;
};

// Those of these names of `dir` (listed by the caller, in the order to claim them) whose
// owner is gone (their lock could be taken), each now owned by this process.
std::vector<std::unique_ptr<OwnedFile>> claim_abandoned_files(
    const std::string& dir, const std::vector<std::string>& names);

// The names in `dir` that begin with `prefix`, sorted.
std::vector<std::string> file_names_with_prefix(const std::string& dir, const std::string& prefix);

// Those of `names` that begin with `prefix`, in their order.
std::vector<std::string> names_with_prefix(const std::vector<std::string>& names,
                                           const std::string& prefix);

// The inode number of a file; throws FatalError when it cannot be read.
std::uint64_t inode_number(const std::string& path);

// A second name (hard link) of a file, so that its inode number cannot pass to another file
// while the name lasts, even after this process dies: a later look at the number tells
// whether the file has been replaced since. The name goes with the object; a dead
// process's are removed by remove_abandoned_keepers.
class InodeKeeper {
 public:
  // `keeper` is "<prefix><pid>.<anything>". Throws FatalError when the link cannot be made.
  InodeKeeper(const std::string& path, std::string keeper);
  ~InodeKeeper();
  InodeKeeper(const InodeKeeper&) = delete;
  InodeKeeper& operator=(const InodeKeeper&) = delete;
  std::uint64_t number() const { return number_; }
  // The second name stays when this goes, as a killed process's does.
  void leave() { keeper_.clear(); }

 private:
  std::string keeper_;
  std::uint64_t number_ = 0;
};

// Removes the keepers "<prefix><pid>.*" among these names of `dir` (listed by the caller) of
// processes that no longer exist, unless their inode number is one of `still_named`.
void remove_abandoned_keepers(const std::string& dir, const std::vector<std::string>& names,
                              const std::string& prefix,
                              const std::vector<std::uint64_t>& still_named);

}  // namespace quorvane
