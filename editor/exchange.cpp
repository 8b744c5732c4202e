#include "editor/exchange.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <variant>

#include "common/numbers.h"
#include "common/text.h"
#include "editor/values.h"
#include "platform/files.h"

namespace quorvane::editor {
namespace {

using Json = nlohmann::ordered_json;
using Member =
    std::variant<std::string MemberRecord::*, std::int16_t MemberRecord::*, double MemberRecord::*>;

struct Field {
  const char* name;
  Member member;
  std::size_t width;  // byte fields only
};

// Every field of the record, in file order.
const Field kFields[] = {
    {"name", &MemberRecord::name, kNameWidth},
    {"security_level", &MemberRecord::security_level, 0},
    {"verification_status", &MemberRecord::verification_status, 0},
    {"ratio", &MemberRecord::ratio, 0},
    {"expire_date", &MemberRecord::expire_date, 0},
    {"expiry_level", &MemberRecord::expiry_level, 0},
    {"expiry_status", &MemberRecord::expiry_status, 0},
    {"slot_marker", &MemberRecord::slot_marker, member_field::kSlotMarkerWidth},
    {"reserved", &MemberRecord::reserved, member_field::kReservedWidth},
    {"bank_end_mark", &MemberRecord::bank_end_mark, 0},
    {"account_mode", &MemberRecord::account_mode, member_field::kAccountModeWidth},
    {"bank_size", &MemberRecord::bank_size, 0},
};

constexpr const char* kRecordKey = "record";
constexpr const char* kRecordsKey = "records";
constexpr const char* kTrailingKey = "trailing_bytes";

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

[[noreturn]] void refuse(std::size_t row, const std::string& what) {
  throw Refusal("import: record " + std::to_string(row) + ": " + what);
}

std::string byte_field(std::size_t row, const Field& f, std::string_view escaped) {
  std::optional<std::string> bytes = unescape_bytes(escaped);
  if (!bytes) refuse(row, std::string(f.name) + ": bad escape in \"" + std::string(escaped) + "\"");
  if (bytes->size() > f.width) {
    refuse(row, std::string(f.name) + " is longer than its " + std::to_string(f.width) + " bytes");
  }
  return fixed_field(*bytes, f.width);
}

std::int16_t int_field(std::size_t row, const Field& f, std::optional<double> value,
                       std::string_view shown) {
  std::optional<std::int16_t> fitted;
  if (value && *value == std::floor(*value)) fitted = fit_int16(*value);
  if (!fitted)
    refuse(row, std::string(f.name) + ": " + std::string(shown) + " is not a 16-bit whole number");
  return *fitted;
}

double double_field(std::size_t row, const Field& f, std::string_view text) {
  std::optional<double> v = parse_exact_double(text);
  if (!v) refuse(row, std::string(f.name) + ": \"" + std::string(text) + "\" is not a number");
  return *v;
}

// ---- CSV ----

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

// A byte field for a CSV cell. A leading "=", "+", "-" or "@" is written escaped, so that a
// caller's chosen name cannot become a formula when the sysop opens the export in a spreadsheet.
std::string csv_text(const std::string& bytes) {
  std::string text = escape_bytes(bytes);
  if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos) {
    text.replace(0, 1, "\\x" + hex_pair(text.front()));
  }
  return csv_quoted(text);
}

std::string csv_header() {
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

std::string export_csv(const MemberFileImage& image) {
  std::string out = csv_header() + "\n";
  for (std::size_t n = 1; n <= image.records.size(); ++n) {
    const MemberRecord& r = image.records[n - 1];
    out += std::to_string(n);
    for (const Field& f : kFields) {
      out += ',';
      out += std::visit(Overload{
                            [&](std::string MemberRecord::*m) { return csv_text(r.*m); },
                            [&](std::int16_t MemberRecord::*m) { return std::to_string(r.*m); },
                            [&](double MemberRecord::*m) { return exact_double_text(r.*m); },
                        },
                        f.member);
    }
    out += "\n";
  }
  if (!image.trailing.empty())
    out += std::string(kTrailingKey) + "," + csv_text(image.trailing) + "\n";
  return out;
}

MemberFileImage import_csv(std::string_view text) {
  std::vector<std::string> lines = split_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty() || lines.front() != csv_header()) {
    throw Refusal("import: the first line is not the export's header \"" + csv_header() + "\"");
  }
  MemberFileImage image;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t row = image.records.size() + 1;
    std::optional<std::vector<std::string>> cells = csv_cells(lines[i]);
    if (!cells) refuse(row, "line " + std::to_string(i + 1) + " is not a CSV row");
    if (cells->size() == 2 && (*cells)[0] == kTrailingKey && i + 1 == lines.size()) {
      std::optional<std::string> bytes = unescape_bytes((*cells)[1]);
      if (!bytes || bytes->size() >= kMemberRecordLength) {
        throw Refusal("import: the trailing bytes are not a partial record");
      }
      image.trailing = *bytes;
      break;
    }
    if (cells->size() != std::size(kFields) + 1) {
      refuse(row, "line " + std::to_string(i + 1) + " has " + std::to_string(cells->size()) +
                      " cells, not " + std::to_string(std::size(kFields) + 1));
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
    image.records.push_back(std::move(r));
  }
  return image;
}

// ---- JSON ----

Json json_double(double v) {
  if (std::isfinite(v)) return Json(v);
  return Json(exact_double_text(v));
}

std::string export_json(const MemberFileImage& image) {
  Json doc = Json::object();
  Json records = Json::array();
  for (std::size_t n = 1; n <= image.records.size(); ++n) {
    const MemberRecord& r = image.records[n - 1];
    Json j = Json::object();
    j[kRecordKey] = n;
    for (const Field& f : kFields) {
      std::visit(Overload{
                     [&](std::string MemberRecord::*m) { j[f.name] = escape_bytes(r.*m); },
                     [&](std::int16_t MemberRecord::*m) { j[f.name] = r.*m; },
                     [&](double MemberRecord::*m) { j[f.name] = json_double(r.*m); },
                 },
                 f.member);
    }
    records.push_back(std::move(j));
  }
  doc[kRecordsKey] = std::move(records);
  if (!image.trailing.empty()) doc[kTrailingKey] = escape_bytes(image.trailing);
  return doc.dump(2) + "\n";
}

MemberFileImage import_json(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {
    throw Refusal(std::string("import: not valid JSON: ") + e.what());
  }
  if (!doc.is_object() || !doc.contains(kRecordsKey) || !doc[kRecordsKey].is_array()) {
    throw Refusal("import: the JSON holds no \"records\" array");
  }
  for (const auto& [key, value] : doc.items()) {
    if (key != kRecordsKey && key != kTrailingKey)
      throw Refusal("import: unknown key \"" + key + "\"");
  }
  MemberFileImage image;
  for (const Json& j : doc[kRecordsKey]) {
    const std::size_t row = image.records.size() + 1;
    if (!j.is_object()) refuse(row, "not an object");
    if (!j.contains(kRecordKey) || !j[kRecordKey].is_number_integer() ||
        j[kRecordKey].get<long long>() != static_cast<long long>(row)) {
      refuse(row, "\"record\" must be " + std::to_string(row) +
                      "; records are numbered 1, 2, 3 ... in order");
    }
    if (j.size() != std::size(kFields) + 1) refuse(row, "needs exactly the export's fields");
    MemberRecord r;
    for (const Field& f : kFields) {
      if (!j.contains(f.name)) refuse(row, std::string("\"") + f.name + "\" is missing");
      const Json& v = j[f.name];
      std::visit(Overload{
                     [&](std::string MemberRecord::*m) {
                       if (!v.is_string()) refuse(row, std::string(f.name) + " must be a string");
                       r.*m = byte_field(row, f, v.get<std::string>());
                     },
                     [&](std::int16_t MemberRecord::*m) {
                       std::optional<double> d;
                       if (v.is_number()) d = v.get<double>();
                       r.*m = int_field(row, f, d, v.dump());
                     },
                     [&](double MemberRecord::*m) {
                       if (v.is_number())
                         r.*m = v.get<double>();
                       else if (v.is_string())
                         r.*m = double_field(row, f, v.get<std::string>());
                       else
                         refuse(row, std::string(f.name) + " must be a number");
                     },
                 },
                 f.member);
    }
    image.records.push_back(std::move(r));
  }
  if (doc.contains(kTrailingKey)) {
    const Json& t = doc[kTrailingKey];
    std::optional<std::string> bytes;
    if (t.is_string()) bytes = unescape_bytes(t.get<std::string>());
    if (!bytes || bytes->size() >= kMemberRecordLength) {
      throw Refusal("import: the trailing bytes are not a partial record");
    }
    image.trailing = *bytes;
  }
  return image;
}

}  // namespace

MemberFileImage image_of_bytes(std::string_view bytes) {
  MemberFileImage image;
  const std::size_t count = bytes.size() / kMemberRecordLength;
  image.records.reserve(count);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < count; ++i)
    image.records.push_back(decode_record(p + i * kMemberRecordLength));
  image.trailing = std::string(bytes.substr(count * kMemberRecordLength));
  return image;
}

std::string bytes_of_image(const MemberFileImage& image) {
  std::string out;
  out.reserve(image.records.size() * kMemberRecordLength + image.trailing.size());
  for (const MemberRecord& r : image.records) {
    RecordBytes b = encode_record(r);
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  return out + image.trailing;
}

std::string export_text(const MemberFileImage& image, ExportFormat format) {
  return format == ExportFormat::kJson ? export_json(image) : export_csv(image);
}

MemberFileImage import_text(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '{') return import_json(text);
  return import_csv(text);
}

}  // namespace quorvane::editor
