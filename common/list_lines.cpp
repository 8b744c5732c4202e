#include "common/list_lines.h"

#include "common/text.h"

namespace quorvane {

std::optional<QueueLine> parse_queue_line(std::string_view raw) {
  const std::string written = trim(raw);
  const std::string line = upper(written);  // upper-casing keeps every byte's place
  std::string fields[4];
  std::size_t start = 0;
  for (std::string& field : fields) {
    const std::size_t bar = line.find('|', start);
    if (bar == std::string::npos || bar == start) return std::nullopt;
    field = (&field == &fields[1] ? written : line).substr(start, bar - start);
    start = bar + 1;
  }
  return QueueLine{fields[0], fields[1], fields[2], fields[3]};
}

std::string queue_line_text(const QueueLine& entry) {
  std::string line;
  for (const std::string* field : {&entry.name, &entry.path, &entry.description, &entry.flag}) {
    line += *field;
    line += "|";
  }
  return line;
}

std::string kept_queue_line(std::string_view raw) {
  std::string line = upper(trim(raw));
  if (const std::optional<QueueLine> q = parse_queue_line(raw)) {
    line.replace(q->name.size() + 1, q->path.size(), q->path);
  }
  return line;
}

std::string display_name_of(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::optional<RemovalLine> parse_removal_line(std::string_view raw) {
  const std::string line = upper(trim(raw));
  std::string fields[3];
  std::size_t start = 0;
  for (std::string& field : fields) {
    const std::size_t colon = line.find(':', start);
    if (colon == std::string::npos || colon == start) return std::nullopt;
    field = line.substr(start, colon - start);
    start = colon + 1;
  }
  return RemovalLine{fields[0], fields[1], fields[2], line.substr(start)};
}

std::string removal_line_text(const RemovalLine& entry) {
  return entry.name + ":" + entry.files + ":" + entry.kilobytes + ":" + entry.note;
}

bool names_caller(std::string_view field, std::string_view caller) {
  // As field == upper(caller), without a copy of the caller's name for every line.
  if (field.size() != caller.size()) return false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = caller[i];
    if (field[i] != (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c)) return false;
  }
  return true;
}

bool holds_separator(std::string_view name, std::string_view separators) {
  return name.find_first_of(separators) != std::string_view::npos;
}

std::string separator_name_text(std::string_view list, std::string_view name) {
  return "the caller's name \"" + std::string(name) + "\" holds a separator of " +
         std::string(list) + ": no entries of it were taken";
}

}  // namespace quorvane
