#include <deque>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "editor/export_layout.h"
#include "editor/text_form.h"
#include "editor/values.h"
#include "platform/files.h"

namespace quorvane::editor::exchange {
namespace {

std::string hex_pair(char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto u = static_cast<unsigned char>(c);
  return {kHex[u >> 4], kHex[u & 15]};
}

std::string csv_quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Whether a spreadsheet would read the text as a number, date or time ("00", "1-2").
bool reads_as_number(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first != text.npos && text[first] >= '0' && text[first] <= '9' &&
         text.find_first_not_of(" 0123456789.,+-eE:/%") == text.npos;
}

}  // namespace

// A byte field for a CSV cell. A leading "=", "+", "-" or "@" is written escaped, so that a
// caller's chosen name cannot become a formula when the sysop opens the export in a
// spreadsheet, and so is the first character of a text a spreadsheet would read as a number
// (slot marker "00"), so that saving it does not turn it into another text ("0").
std::string csv_text(const std::string& bytes, bool raw) {
  std::string text = cell_text(bytes, raw);
  if (!text.empty() && (std::string_view("=+-@").find(text.front()) != std::string_view::npos ||
                        reads_as_number(text))) {
    text.replace(0, 1, "\\x" + hex_pair(text.front()));
  }
  return csv_quoted(text);
}

namespace {}  // namespace

std::string csv_header() {
  std::string line = kRecordKey;
  for (const Field& f : kFields) line += std::string(",") + f.name;
  return line + "," + kBaseKey;
}

namespace {

// The header of an export made before rows carried their base (read, not written).
std::string csv_header_without_base() {
  std::string line = kRecordKey;
  for (const Field& f : kFields) line += std::string(",") + f.name;
  return line;
}

// Splits a CSV line; quoted cells may hold commas and doubled quotes.
std::optional<std::vector<std::string>> csv_cells(std::string_view line) {
  std::vector<std::string> cells;
  std::size_t i = 0;
  while (true) {
    std::string cell;
    if (i < line.size() && line[i] == '"') {
      ++i;
      while (true) {
        if (i >= line.size()) return std::nullopt;  // unclosed quote
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            cell += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        cell += line[i++];
      }
      if (i < line.size() && line[i] != ',') return std::nullopt;
    } else {
      std::size_t comma = line.find(',', i);
      std::size_t end = comma == std::string_view::npos ? line.size() : comma;
      cell = std::string(line.substr(i, end - i));
      i = end;
    }
    cells.push_back(std::move(cell));
    if (i >= line.size()) return cells;
    ++i;  // the comma
  }
}

}  // namespace

std::string csv_row(std::uint64_t n, const MemberRecord& r, const std::string& bytes, bool raw) {
  std::string out = std::to_string(n);
  for (const Field& f : kFields) {
    out += ',';
    out += std::visit(Overload{
                          [&](std::string MemberRecord::*m) { return csv_text(r.*m, raw); },
                          [&](std::int16_t MemberRecord::*m) { return std::to_string(r.*m); },
                          [&](double MemberRecord::*m) { return exact_double_text(r.*m); },
                      },
                      f.member);
  }
  return out + "," + base_text(bytes) + "\n";
}

namespace {

// The lines of a CSV export, one at a time with a look ahead: CR LF or LF, the empty cells
// a spreadsheet pads a row with dropped, and empty lines at the end (or a Ctrl-Z) passed
// over.
class CsvLines {
 public:
  explicit CsvLines(std::istream& in) : in_(in) {}
  // Whether there is a line `ahead` lines on (0: the next one).
  bool has(std::size_t ahead = 0) {
    fill(ahead + 1);
    return buffer_.size() > ahead;
  }
  const std::string& peek(std::size_t ahead = 0) {
    fill(ahead + 1);
    return buffer_[ahead];
  }
  std::string take() {
    fill(1);
    std::string line = std::move(buffer_.front());
    buffer_.pop_front();
    ++taken_;
    return line;
  }
  std::size_t taken() const { return taken_; }

 private:
  // Reads until `count` lines wait, or the text ends; empty lines wait only when a line
  // with text follows them.
  void fill(std::size_t count) {
    std::size_t blanks = 0;
    std::string line;
    while (buffer_.size() < count && !ended_) {
      if (!std::getline(in_, line) || (!line.empty() && line.front() == '\x1a')) {
        ended_ = true;
        break;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      while (!line.empty() && line.back() == ',') line.pop_back();
      if (line.empty()) {
        ++blanks;
        continue;
      }
      buffer_.insert(buffer_.end(), blanks, std::string());
      blanks = 0;
      buffer_.push_back(line);
    }
  }

  std::istream& in_;
  std::deque<std::string> buffer_;
  std::size_t taken_ = 0;
  bool ended_ = false;
};

MemberRecord csv_record(std::size_t row, const std::vector<std::string>& cells) {
  MemberRecord r;
  for (std::size_t k = 0; k < std::size(kFields); ++k) {
    const Field& f = kFields[k];
    const std::string& cell = cells[k + 1];
    std::visit(Overload{
                   [&](std::string MemberRecord::*m) { r.*m = byte_field(row, f, cell); },
                   [&](std::int16_t MemberRecord::*m) {
                     r.*m = int_field(row, f, parse_number(cell), cell);
                   },
                   [&](double MemberRecord::*m) { r.*m = double_field(row, f, cell); },
               },
               f.member);
  }
  return r;
}

}  // namespace

ExportSummary read_csv_rows(std::istream& in, const std::function<void(ExportRow&&)>& visit) {
  CsvLines lines(in);
  // The header's cells, quoted or not (a spreadsheet quotes every text cell).
  const auto header = lines.has() ? csv_cells(lines.take()) : std::nullopt;
  auto is_header = [&header](const std::string& line) {
    return header && header == csv_cells(line);
  };
  const bool with_base = is_header(csv_header());
  if (!header || (!with_base && !is_header(csv_header_without_base()))) {
    throw Refusal("import: the first line is not the export's header \"" + csv_header() + "\"");
  }
  const std::size_t cells_per_row = std::size(kFields) + 1 + (with_base ? 1 : 0);
  ExportSummary e;
  e.every_base = with_base;
  while (lines.has()) {
    const std::size_t row = e.rows + 1;
    const std::string line = lines.take();
    const std::size_t number = lines.taken();
    std::optional<std::vector<std::string>> cells = csv_cells(line);
    if (!cells) refuse(row, "line " + std::to_string(number) + " is not a CSV row");
    if (cells->size() == 3 && (*cells)[0] == kEndKey && !lines.has()) {
      std::string fingerprint = (*cells)[2];
      if (!fingerprint.empty() && fingerprint.front() == kBasePrefix) fingerprint.erase(0, 1);
      e.end = ExportEnd{whole_count((*cells)[1], kCountKey), fingerprint};
      break;
    }
    if (cells->size() == 2 && (*cells)[0] == kTrailingKey &&
        (!lines.has() || (!lines.has(1) && starts_with(lines.peek(), kEndKey)))) {
      std::optional<std::string> bytes = bytes_of_text((*cells)[1]);
      if (!bytes || bytes->size() >= kMemberRecordLength) {
        throw Refusal("import: the trailing bytes are not a partial record");
      }
      e.trailing = *bytes;
      e.bases.add(e.trailing);
      continue;
    }
    if (cells->size() != cells_per_row) {
      refuse(row, "line " + std::to_string(number) + " has " + std::to_string(cells->size()) +
                      " cells, not " + std::to_string(cells_per_row));
    }
    if ((*cells)[0] != std::to_string(row)) {
      refuse(row, "line " + std::to_string(number) + " is numbered \"" + (*cells)[0] +
                      "\"; records must be numbered 1, 2, 3 ... in order");
    }
    ExportRow r{row, csv_record(row, *cells), std::nullopt};
    if (with_base) {
      r.base = base_record(row, cells->back());
      keep_reformatted(r.record, *r.base);
      e.bases.add(record_bytes(*r.base));
    }
    ++e.rows;
    visit(std::move(r));
  }
  return e;
}

}  // namespace quorvane::editor::exchange
