// Lines taken out of a shared list file (the download queue, the upload removal list) for
// the length of a call, and the one way they are never lost: until their effect is durable
// they are kept in a recovery file of this process beside the list; a failing call puts
// them back, and the next take or rewrite of the list on any node (or machine) puts back
// what a dead process left. Every writer of a list but a plain append goes through here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/lock.h"

namespace quorvane {

class InodeKeeper;
class OwnedFile;

// How a list writer waits for the list's lock and where it says what it left alone (a
// recovery file of another account, a link, a FIFO: one line each).
struct ListAccess {
  std::optional<LockWait> wait;  // unset: as set_lock_wait says
  std::function<void(const std::string& line)> note;
};

class TakenLines {
 public:
  // What a take makes of the list's lines (the list's own, then those put back from dead
  // processes' recovery files): the lines to keep in the recovery file, the list's new
  // lines, and whether any line was taken out at all.
  struct Split {
    std::vector<std::string> recorded;
    std::vector<std::string> kept;
    bool took = false;
  };
  using Splitter = std::function<Split(const std::vector<std::string>& lines)>;

  // Under the list's lock: puts back what dead processes left, splits the lines, records the
  // taken ones in this process's recovery file, then rewrites the list (unless nothing
  // changed). Creates a missing list empty.
  static std::unique_ptr<TakenLines> take(const std::string& list_path, const Splitter& split,
                                          const ListAccess& access = {});

  // A change for good (the editor's): under the list's lock, puts back what dead processes
  // left, then rewrites the list with what `edit` makes of its lines (nullopt: as they are).
  using Editor =
      std::function<std::optional<std::vector<std::string>>(const std::vector<std::string>&)>;
  static void rewrite(const std::string& list_path, const Editor& edit,
                      const ListAccess& access = {});

  // The lines dead processes left out of the list that the next take or rewrite puts back,
  // looked at only (nothing is claimed, changed or locked: the caller holds the list's lock,
  // or may only read the list).
  static std::vector<std::string> left_by_the_dead(const std::string& list_path,
                                                   const ListAccess& access = {});

  ~TakenLines();  // the recovery file stays for the next take when not settled
  TakenLines(const TakenLines&) = delete;
  TakenLines& operator=(const TakenLines&) = delete;

  const std::string& list_path() const { return list_path_; }
  // Records `pending` as what is still out of the list; with none the recovery file goes.
  void keep_pending(const std::vector<std::string>& pending);
  // Under the list's lock: appends `lines` to the list, then drops the recovery file.
  void put_back(const std::vector<std::string>& lines) { return_lines(lines, false); }
  // The take is taken back (the call ends before the lines' effect is durable): the list as
  // it was before the take when nobody has changed it since, else the recorded lines
  // appended as put_back does.
  void undo();
  // The taken lines' effect is durable: the recovery file goes.
  void settle();
  bool settled() const { return settled_; }

 private:
  TakenLines(std::string list_path, const ListAccess& access);
  void return_lines(const std::vector<std::string>& lines, bool restore);
  std::unique_ptr<FileLock> lock() const;

  std::string list_path_;  // resolved
  ListAccess access_;
  std::string owner_;                    // this take's part of the recovery names
  std::unique_ptr<InodeKeeper> keeper_;  // the inode the recovery file names
  int slot_ = 1;                         // the keeper's slot
  std::unique_ptr<OwnedFile> recovery_;
  std::vector<std::string> recorded_;
  std::string before_, after_;  // the list's text before and after the take
  bool settled_ = false;
};

}  // namespace quorvane
