#include "editor/exchange.h"

#include <cstdio>
#include <istream>
#include <ostream>
#include <sstream>

#include "editor/export_layout.h"
#include "editor/values.h"

namespace quorvane::editor {

using namespace exchange;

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

ExportWriter::ExportWriter(ExportFormat format, std::ostream& out, bool raw)
    : format_(format), out_(out), raw_(raw) {
  if (format_ == ExportFormat::kCsv)
    out_ << csv_header() << "\n";
  else
    out_ << "{\n  \"" << kRecordsKey << "\": [";
}

void ExportWriter::add(const MemberRecord& r) {
  const std::string bytes = record_bytes(r);
  fingerprint_.add(bytes);
  ++count_;
  if (format_ == ExportFormat::kCsv) {
    out_ << csv_row(count_, r, bytes, raw_);
  } else {
    out_ << (count_ == 1 ? "\n" : ",\n") << json_record(count_, r, bytes, raw_);
  }
}

void ExportWriter::finish(std::string_view trailing) {
  fingerprint_.add(trailing);
  const std::string tail(trailing);
  if (format_ == ExportFormat::kCsv) {
    if (!tail.empty()) out_ << kTrailingKey << "," << csv_text(tail, raw_) << "\n";
    // The fingerprint as the base column is, so that no spreadsheet reads its digits as a
    // number.
    out_ << kEndKey << "," << count_ << "," << kBasePrefix << fingerprint_.hex() << "\n";
    return;
  }
  out_ << (count_ == 0 ? "]" : "\n  ]");
  if (!tail.empty())
    out_ << ",\n  \"" << kTrailingKey << "\": " << json_string(cell_text(tail, raw_));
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

ExportSummary read_export_rows(std::istream& in, const std::function<void(ExportRow&&)>& visit) {
  // A UTF-8 byte-order mark, as spreadsheets and editors of Windows write it.
  if (in.peek() == 0xEF) {
    char mark[3] = {};
    in.read(mark, 3);
    if (std::string_view(mark, 3) != "\xEF\xBB\xBF") throw Refusal("import: not an export");
  }
  while (in.peek() == ' ' || in.peek() == '\t' || in.peek() == '\r' || in.peek() == '\n') in.get();
  if (in.peek() == '{') return read_json_rows(in, visit);
  return read_csv_rows(in, visit);
}

ReadExport read_export(std::string_view text) {
  std::istringstream in{std::string(text)};
  ReadExport e;
  e.summary = read_export_rows(in, [&e](ExportRow&& row) {
    e.image.records.push_back(std::move(row.record));
    e.bases.push_back(std::move(row.base));
  });
  e.image.trailing = e.summary.trailing;
  e.end = e.summary.end;
  return e;
}

// Drops the bases and the end, so completeness can no longer be checked; a caller who needs that
// must keep the result of read_export.
MemberFileImage import_text(std::string_view text) { return read_export(text).image; }

void require_whole_export(const ExportSummary& e) {
  if (!e.end) {
    throw Refusal(
        "import: the export has no end line (record count and fingerprint); it may be cut "
        "short");
  }
  if (e.end->count != e.rows) {
    throw Refusal("import: the export says " + std::to_string(e.end->count) +
                  " records but holds " + std::to_string(e.rows) +
                  "; it is cut short or rows were added");
  }
  if (!e.every_base) throw Refusal("import: a row lacks its \"base\" (the record as exported)");
  if (e.bases.hex() != e.end->fingerprint) {
    throw Refusal(
        "import: the export's fingerprint does not match its rows' \"base\" columns (edited or "
        "mixed exports)");
  }
}

void require_whole_export(const ReadExport& e) { require_whole_export(e.summary); }

}  // namespace quorvane::editor
