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

ReadExport read_csv(std::string_view text) {
  std::vector<std::string> lines = split_lines(text);
  for (std::string& l : lines) {
    // A spreadsheet pads the header's width with empty cells.
    while (!l.empty() && l.back() == ',') l.pop_back();
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // The header's cells, quoted or not (a spreadsheet quotes every text cell).
  const auto header = lines.empty() ? std::nullopt : csv_cells(lines.front());
  auto is_header = [&header](const std::string& line) {
    return header && header == csv_cells(line);
  };
  const bool with_base = is_header(csv_header());
  if (lines.empty() || (!with_base && !is_header(csv_header_without_base()))) {
    throw Refusal("import: the first line is not the export's header \"" + csv_header() + "\"");
  }
  const std::size_t cells_per_row = std::size(kFields) + 1 + (with_base ? 1 : 0);
  ReadExport e;
  MemberFileImage& image = e.image;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t row = image.records.size() + 1;
    std::optional<std::vector<std::string>> cells = csv_cells(lines[i]);
    if (!cells) refuse(row, "line " + std::to_string(i + 1) + " is not a CSV row");
    if (cells->size() == 3 && (*cells)[0] == kEndKey && i + 1 == lines.size()) {
      std::string fingerprint = (*cells)[2];
      if (!fingerprint.empty() && fingerprint.front() == kBasePrefix) fingerprint.erase(0, 1);
      e.end = ExportEnd{whole_count((*cells)[1], kCountKey), fingerprint};
      break;
    }
    if (cells->size() == 2 && (*cells)[0] == kTrailingKey &&
        (i + 1 == lines.size() || (i + 2 == lines.size() && starts_with(lines[i + 1], kEndKey)))) {
      std::optional<std::string> bytes = bytes_of_text((*cells)[1]);
      if (!bytes || bytes->size() >= kMemberRecordLength) {
        throw Refusal("import: the trailing bytes are not a partial record");
      }
      image.trailing = *bytes;
      continue;
    }
    if (cells->size() != cells_per_row) {
      refuse(row, "line " + std::to_string(i + 1) + " has " + std::to_string(cells->size()) +
                      " cells, not " + std::to_string(cells_per_row));
    }
    if ((*cells)[0] != std::to_string(row)) {
      refuse(row, "line " + std::to_string(i + 1) + " is numbered \"" + (*cells)[0] +
                      "\"; records must be numbered 1, 2, 3 ... in order");
    }
    MemberRecord r;
    for (std::size_t k = 0; k < std::size(kFields); ++k) {
      const Field& f = kFields[k];
      const std::string& cell = (*cells)[k + 1];
      std::visit(Overload{
                     [&](std::string MemberRecord::*m) { r.*m = byte_field(row, f, cell); },
                     [&](std::int16_t MemberRecord::*m) {
                       r.*m = int_field(row, f, parse_number(cell), cell);
                     },
                     [&](double MemberRecord::*m) { r.*m = double_field(row, f, cell); },
                 },
                 f.member);
    }
    std::optional<MemberRecord> base;
    if (with_base) {
      base = base_record(row, cells->back());
      keep_reformatted(r, *base);
    }
    image.records.push_back(std::move(r));
    e.bases.push_back(std::move(base));
  }
  return e;
}

}  // namespace quorvane::editor::exchange
