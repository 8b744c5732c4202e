/*
 * Moves a caller's lines out of the shared queue for the length of a call and returns the
 * unfinished ones afterwards. take_entries fills a TakenDownloads, record_pending refreshes its
 * recovery copy as entries change, and put_back ends its life. Both later steps build their lines
 * from the entries' current flags, so a change to an entry takes effect at the next of these
 * calls.
 */
#include "door/download_queue.h"

#include "common/member_record.h"
#include "common/text.h"
#include "door/taken_lines.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace quorvane {

namespace {

// Entries flagged "S" are left out, which is how a finished download disappears from the queue for
// good.
std::vector<std::string> pending_lines(const TakenDownloads& taken) {
  std::vector<std::string> lines;
  for (const QueuedEntry& e : taken.entries) {
    if (!e.done()) lines.push_back(queue_line_text(taken.caller_name, e));
  }
  return lines;
}

}  // namespace

// Defined here, where TakenLines is a complete type; the header only declares it, and the
// unique_ptr member needs the full type to delete it.
TakenDownloads::TakenDownloads() = default;
TakenDownloads::~TakenDownloads() = default;

std::optional<QueueLine> parse_queue_line(std::string_view raw) {
  const std::string written = trim(raw);
  const std::string line = upper(written);  // upper-casing keeps every byte's place
  std::string fields[4];
  std::size_t start = 0;
  for (std::string& field : fields) {
    const std::size_t bar = line.find('|', start);
    // Rejects a missing bar and an empty field alike: "A||C|D|" fails at the second field, and
    // "A|B|C|D" fails for want of the fourth bar.
    if (bar == std::string::npos || bar == start) return std::nullopt;
    // The path keeps its spelling: a path is found by its exact name first.
    field = (&field == &fields[1] ? written : line).substr(start, bar - start);
    start = bar + 1;
  }
  return QueueLine{fields[0], fields[1], fields[2], fields[3]};
}

std::string kept_queue_line(std::string_view raw) {
  std::string line = upper(trim(raw));
  if (const std::optional<QueueLine> q = parse_queue_line(raw)) {
    // The path starts right after the name and its bar: in "BOB|c:\My.zip|X|Y|" that is offset 4.
    // Trimming and upper-casing match those in parse_queue_line, so the offset fits.
    line.replace(q->name.size() + 1, q->path.size(), q->path);
  }
  return line;
}

std::string display_name_of(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string queue_line_text(std::string_view caller_name, const QueuedEntry& entry) {
  std::string line(caller_name);
  for (const std::string* field : {&entry.path, &entry.description, &entry.flag}) {
    line += "|";
    line += *field;
  }
  line += "|";
  return line;
}

std::unique_ptr<TakenDownloads> take_entries(const std::string& queue_name,
                                             const std::string& caller_name) {
  auto taken = std::make_unique<TakenDownloads>();
  taken->caller_name = caller_name;
  const std::string wanted = upper(caller_name);
  taken->lines = TakenLines::take(queue_name, [&](const std::vector<std::string>& lines) {
    TakenLines::Split split;
    for (const std::string& raw : lines) {
      std::optional<QueueLine> q;
      // Once 20 entries are taken, lines are no longer parsed here, so the caller's further ones
      // fall through to the kept lines and stay queued.
      if (static_cast<int>(taken->entries.size()) < kMaxTakenEntries) q = parse_queue_line(raw);
      if (q && names_match(q->name, wanted)) {
        taken->entries.push_back(
            QueuedEntry{q->path, q->description, q->flag, upper(display_name_of(q->path))});
        continue;
      }
      std::string line = kept_queue_line(raw);
      if (!line.empty()) split.kept.push_back(std::move(line));
    }
    split.took = !taken->entries.empty();
    split.recorded = pending_lines(*taken);
    return split;
  });
  // With nothing taken, the object counts as already put back, which turns record_pending and
  // put_back into no-ops.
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
