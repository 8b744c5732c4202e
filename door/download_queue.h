// The sysop's download queue VORNAXIL.SND: its lines, and the caller's entries taken out of
// it for the call and put back at its end (kept safe meanwhile as common/taken_lines.h says).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/list_lines.h"

namespace quorvane {

class TakenLines;

constexpr int kMaxTakenEntries = 20;

// A queue line the call took: its own fields as read (the put-back writes them, through
// queue_line_text) and the file's name as the caller is shown it.
struct QueuedEntry : QueueLine {
  std::string display_name;
  bool done() const { return flag == "S"; }
};

// The caller's taken entries between take and put-back.
struct TakenDownloads {
  TakenDownloads();
  ~TakenDownloads();
  std::vector<QueuedEntry> entries;
  std::unique_ptr<TakenLines> lines;
  bool put_back = false;
};

// Take entries: under the queue's lock, puts back what dead processes left, takes up to 20
// entries whose name field is the caller's whole name, records them in a recovery file and
// rewrites the queue with every other non-empty line (kept_queue_line, in order). A caller's
// name holding "|" takes none; `note` gets a line saying so, and one for each recovery file
// left alone.
std::unique_ptr<TakenDownloads> take_entries(
    const std::string& queue_name, const std::string& caller_name,
    const std::function<void(const std::string&)>& note = {});
// Records the pending entries in the recovery file again, after an entry was sent or removed.
void record_pending(TakenDownloads& taken);
// Appends the pending entries to the queue under its lock, then drops the recovery file.
void put_back(TakenDownloads& taken);

}  // namespace quorvane
