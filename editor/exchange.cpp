/*
 * Turns member records into CSV or JSON text and reads such text back, refusing the first thing
 * that does not fit. One field table drives both directions: writers and readers walk it and pick
 * each conversion by the type of the member pointer. On the way out a record is encoded once, and
 * those bytes feed both the row's "base" and the running fingerprint, which is written last
 * together with the count. On the way in, the format is chosen by the first character, and edited
 * records, their bases and the end are gathered side by side. Reading does not compare them with
 * the end; that is a separate step, require_whole_export, which needs the complete result.
 */
#include "editor/exchange.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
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

// The alternative held in `member` decides how a value is converted, so a new field of an existing
// type needs just a table row. `width` stays 0 for numbers, whose conversions do not look at it.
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

// Both formats share these keys. json_record spells "record" out in its own literal, so a change
// to kRecordKey must be made there too, or read_json will not find the key.
constexpr const char* kRecordKey = "record";
constexpr const char* kRecordsKey = "records";
constexpr const char* kTrailingKey = "trailing_bytes";
constexpr const char* kBaseKey = "base";
constexpr const char* kEndKey = "end";
constexpr const char* kCountKey = "count";
constexpr const char* kFingerprintKey = "fingerprint";
constexpr char kBasePrefix = 'x';  // keeps a spreadsheet from reading the hex as a number

// Joins several lambdas into one visitor, so that std::visit picks the one for the member
// pointer's type. A type added to Member will not compile until every visit here handles it.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// `row` counts from 1. set_field_text has no row to name and passes 0.
[[noreturn]] void refuse(std::size_t row, const std::string& what) {
  throw Refusal("import: record " + std::to_string(row) + ": " + what);
}

const Field* field_named(std::string_view name) {
  for (const Field& f : kFields) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// The length is checked after unescaping, so the four characters \x3D count as one byte. Too long
// a text is refused before fixed_field is called.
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

std::string record_bytes(const MemberRecord& r) {
  const RecordBytes b = encode_record(r);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Writes the prefix and then two lowercase digits per byte, high half first: byte 0x1F becomes
// "1f". base_record relies on the resulting length of 1 + 2 * kMemberRecordLength.
std::string base_text(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(1, kBasePrefix);
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
  return out;
}

// The reverse of base_text. The length is checked first, so that the loop's two-character steps
// stay inside the text.
MemberRecord base_record(std::size_t row, std::string_view text) {
  if (text.size() != 1 + 2 * kMemberRecordLength || text.front() != kBasePrefix) {
    refuse(row, "\"base\" is not the exported record");
  }
  RecordBytes b{};
  for (std::size_t i = 0; i < kMemberRecordLength; ++i) {
    unsigned v = 0;
    const char* p = text.data() + 1 + 2 * i;
    // Byte 0 comes from characters 1 and 2, byte 1 from 3 and 4. Comparing `end` as well catches a
    // pair like "1g", where from_chars succeeds after a single digit.
    auto [end, ec] = std::from_chars(p, p + 2, v, 16);
    if (ec != std::errc() || end != p + 2) refuse(row, "\"base\" is not the exported record");
    b[i] = static_cast<unsigned char>(v);
  }
  return decode_record(b.data());
}

std::uint64_t whole_count(std::string_view text, const char* what) {
  std::uint64_t n = 0;
  // from_chars takes neither leading blanks nor a sign here and reports overflow through `ec`. The
  // `end` test refuses anything after the digits, such as "12a".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw Refusal(std::string("import: the end line's ") + what + " is not a number");
  }
  return n;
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
  // The replacement comes after escape_bytes, so the added backslash does not go through escaping
  // a second time. A name "=1" becomes "\x3D1", and byte_field turns it back into "=1" on import.
  std::string text = escape_bytes(bytes);
  if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos) {
    text.replace(0, 1, "\\x" + hex_pair(text.front()));
  }
  return csv_quoted(text);
}

// read_csv compares the whole first line with this text, so renaming, adding or reordering fields
// in the table makes exports written earlier unreadable.
std::string csv_header() {
  std::string line = kRecordKey;
  for (const Field& f : kFields) line += std::string(",") + f.name;
  return line + "," + kBaseKey;
}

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
        // The text was split into lines beforehand, so a quoted cell cannot run on into the next
        // line.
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
      // After a closing quote just a comma or the end of the line may follow: "a"b is refused, not
      // joined.
      if (i < line.size() && line[i] != ',') return std::nullopt;
    } else {
      // An unquoted cell runs to the next comma, and a quote inside it is kept as an ordinary
      // character.
      std::size_t comma = line.find(',', i);
      std::size_t end = comma == std::string_view::npos ? line.size() : comma;
      cell = std::string(line.substr(i, end - i));
      i = end;
    }
    cells.push_back(std::move(cell));
    // Here `i` is at the end or on a comma. After a last comma the loop runs once more and adds an
    // empty cell, so "a," gives two cells and an empty line gives one.
    if (i >= line.size()) return cells;
    ++i;  // the comma
  }
}

// Numbers go out unquoted and byte fields quoted. The base must stay the last cell, because
// read_csv takes it from the back.
std::string csv_row(std::uint64_t n, const MemberRecord& r, const std::string& bytes) {
  std::string out = std::to_string(n);
  for (const Field& f : kFields) {
    out += ',';
    out += std::visit(Overload{
                          [&](std::string MemberRecord::*m) { return csv_text(r.*m); },
                          [&](std::int16_t MemberRecord::*m) { return std::to_string(r.*m); },
                          [&](double MemberRecord::*m) { return exact_double_text(r.*m); },
                      },
                      f.member);
  }
  return out + "," + base_text(bytes) + "\n";
}

ReadExport read_csv(std::string_view text) {
  // Blank lines at the end are dropped first, since the tests for the trailing and end lines below
  // depend on their place among the last lines.
  std::vector<std::string> lines = split_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  const bool with_base = !lines.empty() && lines.front() == csv_header();
  if (lines.empty() || (!with_base && lines.front() != csv_header_without_base())) {
    throw Refusal("import: the first line is not the export's header \"" + csv_header() + "\"");
  }
  // The record number, the twelve fields and perhaps the base: 14 cells with it, 13 without.
  const std::size_t cells_per_row = std::size(kFields) + 1 + (with_base ? 1 : 0);
  ReadExport e;
  MemberFileImage& image = e.image;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t row = image.records.size() + 1;
    std::optional<std::vector<std::string>> cells = csv_cells(lines[i]);
    if (!cells) refuse(row, "line " + std::to_string(i + 1) + " is not a CSV row");
    // Accepted just as the last line. Anywhere else an end line falls through to the cell count
    // below and is refused there.
    if (cells->size() == 3 && (*cells)[0] == kEndKey && i + 1 == lines.size()) {
      e.end = ExportEnd{whole_count((*cells)[1], kCountKey), (*cells)[2]};
      break;
    }
    // May be followed by nothing but the end line, so no record can come after the partial one.
    if (cells->size() == 2 && (*cells)[0] == kTrailingKey &&
        (i + 1 == lines.size() || (i + 2 == lines.size() && starts_with(lines[i + 1], kEndKey)))) {
      std::optional<std::string> bytes = unescape_bytes((*cells)[1]);
      // As many bytes as a whole record, or more, would belong in rows of their own.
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
    // Compared as text, so "01" is refused too. If row 2 is deleted, "3" turns up where "2" is
    // due; a deleted last row goes unnoticed here and is caught by the count in
    // require_whole_export.
    if ((*cells)[0] != std::to_string(row)) {
      refuse(row, "line " + std::to_string(i + 1) + " is numbered \"" + (*cells)[0] +
                      "\"; records must be numbered 1, 2, 3 ... in order");
    }
    MemberRecord r;
    for (std::size_t k = 0; k < std::size(kFields); ++k) {
      const Field& f = kFields[k];
      // Cell 0 is the record number, so field k is in cell k + 1.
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
    // Pushed together with the record, so that bases[i] belongs to records[i]; without a base
    // column the entry is empty.
    e.bases.push_back(with_base ? std::optional(base_record(row, cells->back())) : std::nullopt);
  }
  return e;
}

// ---- JSON ----

std::string json_double(double v) {
  // JSON has no NaN or infinity and the library would write null for them, so such values go out
  // as a string, which read_json also accepts for a double.
  if (std::isfinite(v)) return Json(v).dump();
  return Json(exact_double_text(v)).dump();
}

// dump() throws on text that is not valid UTF-8, so callers pass escaped or hex text, not a
// field's raw bytes.
std::string json_string(const std::string& text) { return Json(text).dump(); }

// The layout of a two-space indented dump, written record by record.
std::string json_record(std::uint64_t n, const MemberRecord& r, const std::string& bytes) {
  // Ends without a comma or line break; ExportWriter writes the separator before each record, when
  // it knows whether it is the first.
  std::string out = "    {\n      \"record\": " + std::to_string(n);
  for (const Field& f : kFields) {
    out += ",\n      \"" + std::string(f.name) + "\": ";
    out += std::visit(
        Overload{
            [&](std::string MemberRecord::*m) { return json_string(escape_bytes(r.*m)); },
            [&](std::int16_t MemberRecord::*m) { return std::to_string(r.*m); },
            [&](double MemberRecord::*m) { return json_double(r.*m); },
        },
        f.member);
  }
  return out + ",\n      \"" + kBaseKey + "\": " + json_string(base_text(bytes)) + "\n    }";
}

ReadExport read_json(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {
    throw Refusal(std::string("import: not valid JSON: ") + e.what());
  }
  if (!doc.is_object() || !doc.contains(kRecordsKey) || !doc[kRecordsKey].is_array()) {
    throw Refusal("import: the JSON holds no \"records\" array");
  }
  // A misspelt "end" is refused here by its name instead of passing for an export that has none.
  for (const auto& [key, value] : doc.items()) {
    if (key != kRecordsKey && key != kTrailingKey && key != kEndKey)
      throw Refusal("import: unknown key \"" + key + "\"");
  }
  ReadExport e;
  MemberFileImage& image = e.image;
  for (const Json& j : doc[kRecordsKey]) {
    const std::size_t row = image.records.size() + 1;
    if (!j.is_object()) refuse(row, "not an object");
    // A number with a fraction part, even 1.0, is not an integer to the library and is refused.
    if (!j.contains(kRecordKey) || !j[kRecordKey].is_number_integer() ||
        j[kRecordKey].get<long long>() != static_cast<long long>(row)) {
      refuse(row, "\"record\" must be " + std::to_string(row) +
                      "; records are numbered 1, 2, 3 ... in order");
    }
    // Decided for each record, unlike CSV, where the header settles it for the file. Some bases
    // may therefore be empty while others are filled.
    const bool with_base = j.contains(kBaseKey);
    // The size alone would let a misspelt field pass; together with the presence test below it
    // leaves no room for an unknown key.
    if (j.size() != std::size(kFields) + 1 + (with_base ? 1 : 0))
      refuse(row, "needs exactly the export's fields");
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
                       // Stays empty when the value is not a number, which int_field then refuses,
                       // showing the JSON text.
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
    std::optional<MemberRecord> base;
    if (with_base) {
      if (!j[kBaseKey].is_string()) refuse(row, "\"base\" is not the exported record");
      base = base_record(row, j[kBaseKey].get<std::string>());
    }
    e.bases.push_back(std::move(base));
  }
  if (doc.contains(kTrailingKey)) {
    const Json& t = doc[kTrailingKey];
    std::optional<std::string> bytes;
    // A value that is not a string leaves `bytes` empty and is refused by the same test as a bad
    // escape.
    if (t.is_string()) bytes = unescape_bytes(t.get<std::string>());
    if (!bytes || bytes->size() >= kMemberRecordLength) {
      throw Refusal("import: the trailing bytes are not a partial record");
    }
    image.trailing = *bytes;
  }
  if (doc.contains(kEndKey)) {
    const Json& end = doc[kEndKey];
    // A negative or fractional count is not unsigned to the library, so it is refused before the
    // conversion.
    if (!end.is_object() || !end.contains(kCountKey) || !end[kCountKey].is_number_unsigned() ||
        !end.contains(kFingerprintKey) || !end[kFingerprintKey].is_string()) {
      throw Refusal("import: \"end\" must hold the record count and fingerprint");
    }
    e.end = ExportEnd{end[kCountKey].get<std::uint64_t>(), end[kFingerprintKey].get<std::string>()};
  }
  return e;
}

}  // namespace

// The state carries over between calls, so pieces give the same result as one call with the joined
// bytes. The cast matters where char is signed: a byte above 0x7F would otherwise set the upper
// bits as well. The product wraps modulo 2^64.
void Fingerprint::add(std::string_view bytes) {
  for (char c : bytes) {
    hash_ ^= static_cast<unsigned char>(c);
    hash_ *= 0x100000001b3ull;
  }
}

std::string Fingerprint::hex() const {
  // Sixteen digits and the terminator. Leading zeros are kept, because fingerprints are compared
  // as text.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hash_));
  return buf;
}

std::string fingerprint_of(std::string_view bytes) {
  Fingerprint f;
  f.add(bytes);
  return f.hex();
}

std::string field_text(const MemberRecord& r, std::string_view field) {
  const Field* f = field_named(field);
  if (!f) throw Refusal("unknown field \"" + std::string(field) + "\"");
  return std::visit(Overload{
                        [&](std::string MemberRecord::*m) { return escape_bytes(r.*m); },
                        [&](std::int16_t MemberRecord::*m) { return std::to_string(r.*m); },
                        [&](double MemberRecord::*m) { return exact_double_text(r.*m); },
                    },
                    f->member);
}

// A refused text leaves `r` unchanged, since the conversion throws before the assignment.
void set_field_text(MemberRecord& r, std::string_view field, std::string_view text) {
  const Field* f = field_named(field);
  if (!f) throw Refusal("unknown field \"" + std::string(field) + "\"");
  std::visit(
      Overload{
          [&](std::string MemberRecord::*m) { r.*m = byte_field(0, *f, text); },
          [&](std::int16_t MemberRecord::*m) { r.*m = int_field(0, *f, parse_number(text), text); },
          [&](double MemberRecord::*m) { r.*m = double_field(0, *f, text); },
      },
      f->member);
}

// Compares texts, not values: an untouched NaN counts as equal, where == on doubles would report a
// change. Names come in file order.
std::vector<std::string> differing_fields(const MemberRecord& a, const MemberRecord& b) {
  std::vector<std::string> out;
  for (const Field& f : kFields) {
    if (field_text(a, f.name) != field_text(b, f.name)) out.emplace_back(f.name);
  }
  return out;
}

MemberFileImage image_of_bytes(std::string_view bytes) {
  MemberFileImage image;
  // The division rounds down, so two records and 5 more bytes give a count of 2 and a trailing
  // part of 5 bytes.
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
  for (const MemberRecord& r : image.records) out += record_bytes(r);
  return out + image.trailing;
}

// Writes the opening at once. After it come the records through add, then finish exactly once; the
// stream is held by reference and must outlive the writer.
ExportWriter::ExportWriter(ExportFormat format, std::ostream& out) : format_(format), out_(out) {
  if (format_ == ExportFormat::kCsv)
    out_ << csv_header() << "\n";
  else
    out_ << "{\n  \"" << kRecordsKey << "\": [";
}

void ExportWriter::add(const MemberRecord& r) {
  const std::string bytes = record_bytes(r);
  fingerprint_.add(bytes);
  // Raised before the row is written, so numbering starts at 1, and a count of 1 marks the JSON
  // record that takes no comma before it.
  ++count_;
  if (format_ == ExportFormat::kCsv) {
    out_ << csv_row(count_, r, bytes);
  } else {
    out_ << (count_ == 1 ? "\n" : ",\n") << json_record(count_, r, bytes);
  }
}

void ExportWriter::finish(std::string_view trailing) {
  // Must come before hex() is written below. An empty tail adds nothing to the fingerprint, which
  // matches leaving its line out.
  fingerprint_.add(trailing);
  const std::string tail(trailing);
  if (format_ == ExportFormat::kCsv) {
    if (!tail.empty()) out_ << kTrailingKey << "," << csv_text(tail) << "\n";
    out_ << kEndKey << "," << count_ << "," << fingerprint_.hex() << "\n";
    return;
  }
  // With no records the bracket closes on the line that opened it, giving an empty array.
  out_ << (count_ == 0 ? "]" : "\n  ]");
  if (!tail.empty()) out_ << ",\n  \"" << kTrailingKey << "\": " << json_string(escape_bytes(tail));
  out_ << ",\n  \"" << kEndKey << "\": {\n    \"" << kCountKey << "\": " << count_ << ",\n    \""
       << kFingerprintKey << "\": \"" << fingerprint_.hex() << "\"\n  }\n}\n";
}

std::string export_text(const MemberFileImage& image, ExportFormat format) {
  std::ostringstream out;
  ExportWriter writer(format, out);
  for (const MemberRecord& r : image.records) writer.add(r);
  writer.finish(image.trailing);
  return out.str();
}

ReadExport read_export(std::string_view text) {
  // Blanks before the brace are skipped. An empty text goes to read_csv, which refuses it for want
  // of a header.
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '{') return read_json(text);
  return read_csv(text);
}

// Drops the bases and the end, so completeness can no longer be checked; a caller who needs that
// must keep the result of read_export.
MemberFileImage import_text(std::string_view text) { return read_export(text).image; }

void require_whole_export(const ReadExport& e) {
  if (!e.end) {
    throw Refusal(
        "import: the export has no end line (record count and fingerprint); it may be cut "
        "short");
  }
  // If three records were exported and the last row was deleted, the end says 3 but 2 are held.
  if (e.end->count != e.image.records.size()) {
    throw Refusal("import: the export says " + std::to_string(e.end->count) +
                  " records but holds " + std::to_string(e.image.records.size()) +
                  "; it is cut short or rows were added");
  }
  // Taken over the bases, not the records, so edited fields pass while a changed base does not.
  // The order must be the writer's: records first, then the trailing bytes. Those have no base of
  // their own, so an edit to them is refused as well.
  Fingerprint f;
  for (const std::optional<MemberRecord>& base : e.bases) {
    if (!base) throw Refusal("import: a row lacks its \"base\" (the record as exported)");
    f.add(record_bytes(*base));
  }
  f.add(e.image.trailing);
  if (f.hex() != e.end->fingerprint) {
    throw Refusal(
        "import: the export's fingerprint does not match its rows' \"base\" columns (edited or "
        "mixed exports)");
  }
}

}  // namespace quorvane::editor
