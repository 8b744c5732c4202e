// The lines of the two lists the sysop prepares for a member's next call: the download queue
// (VORNAXIL.SND, "NAME|PATH|DESCRIPTION|FLAG|") and the upload removal list (VORNAXIL.RMV,
// "NAME:FILES:KB:NOTE"). One reader and one writer of each line, used by the door, the editor
// and the tests, so that what the editor lists is what a call applies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// A queue line's fields, read from the line trimmed and upper-cased (but the path, which
// keeps its spelling: a path is found by its exact name first).
struct QueueLine {
  std::string name;
  std::string path;
  std::string description;
  std::string flag;  // "Y" delete once sent or removed, "S" done, else keep the file
};

// Splits `raw` (trimmed, upper-cased but for the path) into four fields each followed by "|",
// every field at least one character; text after the fourth "|" is ignored. nullopt otherwise.
std::optional<QueueLine> parse_queue_line(std::string_view raw);

// "NAME|PATH|DESCRIPTION|FLAG|": the line that puts an entry back, with its own name field.
std::string queue_line_text(const QueueLine& entry);

// The form a line that is not taken is written back in: trimmed and upper-cased, but for an
// entry's path, which keeps its spelling.
std::string kept_queue_line(std::string_view raw);

// The text after the last "\" or "/" of a queued path.
std::string display_name_of(std::string_view path);

// A removal line's fields, read from the line trimmed and upper-cased: the name up to the
// first ":", the files and kilobytes fields up to the next two (each at least one
// character), the note after the third ":" (ignored by a call).
struct RemovalLine {
  std::string name;
  std::string files;
  std::string kilobytes;
  std::string note;
};

std::optional<RemovalLine> parse_removal_line(std::string_view raw);

// "NAME:FILES:KB:NOTE".
std::string removal_line_text(const RemovalLine& entry);

// Whether a line's name field names the caller: the whole field equals the caller's whole
// name in upper case (no cut at the member name's width: the lists hold whole names).
bool names_caller(std::string_view field, std::string_view caller);

// The separators a name may not hold to take entries of a list: "|" for the queue, ":" (and
// "|") for the removal list. A name that holds one could only match a line by accident of its
// other fields, so it takes none.
inline constexpr std::string_view kQueueSeparators = "|";
inline constexpr std::string_view kRemovalSeparators = ":|";
bool holds_separator(std::string_view name, std::string_view separators);

// The one line a caller's name holding a separator of `list` leaves in VORNAXIL.ERR.
std::string separator_name_text(std::string_view list, std::string_view name);

}  // namespace quorvane
