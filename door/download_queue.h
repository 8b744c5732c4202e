// The sysop's download queue VORNAXIL.SND: its lines, and the caller's entries taken out of
// it for the call and put back at its end (kept safe meanwhile as door/taken_lines.h says).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

class TakenLines;

constexpr int kMaxTakenEntries = 20;

// One queue line split into its fields, after trimming and upper-casing (but the path, which
// keeps its spelling).
struct QueueLine {
  std::string name;
  std::string path;
  std::string description;
  std::string flag;
};

// Trims and upper-cases `raw` (all but the path field), then splits it into four fields each
// followed by "|", every field at least one character; text after the fourth "|" is ignored.
// nullopt otherwise.
std::optional<QueueLine> parse_queue_line(std::string_view raw);

// The form another caller's line is written back in: trimmed and upper-cased, but for an
// entry's path, which keeps its spelling.
std::string kept_queue_line(std::string_view raw);

// The text after the last "\" or "/" of a queued path.
std::string display_name_of(std::string_view path);

struct QueuedEntry {
  std::string path;
  std::string description;
  std::string flag;  // "Y" delete once sent or removed, "S" done, else keep the file
  std::string display_name;
  bool done() const { return flag == "S"; }
};

// The caller's taken entries between take and put-back.
struct TakenDownloads {
  TakenDownloads();
  ~TakenDownloads();
  std::string caller_name;  // the door file's user name as held, written on put-back
  std::vector<QueuedEntry> entries;
  std::unique_ptr<TakenLines> lines;
  bool put_back = false;
};

// Take entries: under the queue's lock, puts back what dead processes left, takes up to 20
// entries of the caller, records them in a recovery file and rewrites the queue with every
// other non-empty line (kept_queue_line, in order).
std::unique_ptr<TakenDownloads> take_entries(const std::string& queue_name,
                                             const std::string& caller_name);
// Records the pending entries in the recovery file again, after an entry was sent or removed.
void record_pending(TakenDownloads& taken);
// Appends the pending entries to the queue under its lock, then drops the recovery file.
void put_back(TakenDownloads& taken);

// The queue line that puts an entry back: name|path|description|flag|
std::string queue_line_text(std::string_view caller_name, const QueuedEntry& entry);

}  // namespace quorvane
