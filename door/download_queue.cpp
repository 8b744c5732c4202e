#include "door/download_queue.h"

#include "common/taken_lines.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace quorvane {

namespace {

std::vector<std::string> pending_lines(const TakenDownloads& taken) {
  std::vector<std::string> lines;
  for (const QueuedEntry& e : taken.entries) {
    if (!e.done()) lines.push_back(queue_line_text(e));
  }
  return lines;
}

}  // namespace

// Defined here, where TakenLines is a complete type; the header only declares it, and the
// unique_ptr member needs the full type to delete it.
TakenDownloads::TakenDownloads() = default;
TakenDownloads::~TakenDownloads() = default;

std::unique_ptr<TakenDownloads> take_entries(const std::string& queue_name,
                                             const std::string& caller_name,
                                             const std::function<void(const std::string&)>& note) {
  auto taken = std::make_unique<TakenDownloads>();
  const bool takes = !holds_separator(caller_name, kQueueSeparators);
  if (!takes && note) note(separator_name_text(queue_name, caller_name));
  ListAccess access;
  access.note = note;
  taken->lines = TakenLines::take(
      queue_name,
      [&](const std::vector<std::string>& lines) {
        TakenLines::Split split;
        for (const std::string& raw : lines) {
          std::optional<QueueLine> q;
          if (takes && static_cast<int>(taken->entries.size()) < kMaxTakenEntries)
            q = parse_queue_line(raw);
          if (q && names_caller(q->name, caller_name)) {
            taken->entries.push_back(QueuedEntry{*q, upper(display_name_of(q->path))});
            continue;
          }
          std::string line = kept_queue_line(raw);
          if (!line.empty()) split.kept.push_back(std::move(line));
        }
        split.took = !taken->entries.empty();
        split.recorded = pending_lines(*taken);
        return split;
      },
      access);
  if (taken->entries.empty()) taken->put_back = true;
  return taken;
}

void record_pending(TakenDownloads& taken) {
  if (taken.put_back || !taken.lines) return;
  taken.lines->keep_pending(pending_lines(taken));
}

void put_back(TakenDownloads& taken) {
  if (taken.put_back) return;
  if (taken.lines) taken.lines->put_back(pending_lines(taken));
  // Set last, so if the put-back throws, the entries still count as outstanding; after success a
  // second call does nothing.
  taken.put_back = true;
}

}  // namespace quorvane
