// `export` and `import`: every field of every record as CSV or JSON, so that a member file
// goes out and comes back byte for byte (doubles to the bit, byte fields escaped). Each row
// also carries the record as it was exported ("base"), and the export ends with its record
// count and the fingerprint of the exported bytes, so that a cut export is refused and an
// import can apply only what the sysop changed.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/member_record.h"

namespace quorvane::editor {

// The member file as records 1..N and the bytes of a partial record after them.
struct MemberFileImage {
  std::vector<MemberRecord> records;
  std::string trailing;

  bool operator==(const MemberFileImage&) const = default;
};

MemberFileImage image_of_bytes(std::string_view bytes);
std::string bytes_of_image(const MemberFileImage& image);

// A short fingerprint of a member file's bytes (64-bit FNV-1a, 16 hex digits), fed in pieces.
class Fingerprint {
 public:
  void add(std::string_view bytes);
  std::string hex() const;

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};
std::string fingerprint_of(std::string_view bytes);

// A field of a record by its export name, as an exact text: byte fields escaped
// (escape_bytes), numbers as exact_double_text / whole numbers.
std::string field_text(const MemberRecord& r, std::string_view field);
// Throws Refusal when the field is unknown or the text is not a value of it.
void set_field_text(MemberRecord& r, std::string_view field, std::string_view text);
std::vector<std::string> differing_fields(const MemberRecord& a, const MemberRecord& b);

enum class ExportFormat { kCsv, kJson };

// Writes an export as its records come, so that memory stays small at any file size.
class ExportWriter {
 public:
  // `raw`: byte fields as escapes only (--raw), else as UTF-8 text.
  ExportWriter(ExportFormat format, std::ostream& out, bool raw = false);
  void add(const MemberRecord& r);
  void finish(std::string_view trailing);  // the partial record after the last whole one

 private:
  ExportFormat format_;
  std::ostream& out_;
  bool raw_ = false;
  std::uint64_t count_ = 0;
  Fingerprint fingerprint_;
};

std::string export_text(const MemberFileImage& image, ExportFormat format);

// The end of an export: how many records it holds and the fingerprint of their bytes.
struct ExportEnd {
  std::uint64_t count = 0;
  std::string fingerprint;
};

// One row of an export as read back: the record as the file now gives it (perhaps edited),
// and the record as it was exported, when the row carries it.
struct ExportRow {
  std::uint64_t n = 0;
  MemberRecord record;
  std::optional<MemberRecord> base;
};

// What an export holds besides its rows, and what its rows' bases add up to.
struct ExportSummary {
  std::optional<ExportEnd> end;
  std::string trailing;  // the bytes of a partial record after the last whole one
  std::uint64_t rows = 0;
  bool every_base = true;  // every row carries its base
  Fingerprint bases;       // of the bases and the trailing bytes
};

// Reads an export of either format (JSON when it starts with "{") row by row, so that memory
// stays at one row whatever its size; `visit` gets each row in order. Records must be
// numbered 1, 2, 3 ... in order; throws Refusal naming the row and field of the first fault.
ExportSummary read_export_rows(std::istream& in, const std::function<void(ExportRow&&)>& visit);

// An export read whole: the records as the file now gives them (perhaps edited), and per
// row the record as it was exported, when the row carries it.
struct ReadExport {
  MemberFileImage image;
  std::vector<std::optional<MemberRecord>> bases;
  std::optional<ExportEnd> end;
  ExportSummary summary;
};

// Reads an export of either format (JSON when it starts with "{"). Records must be numbered
// 1, 2, 3 ... in order; throws Refusal naming the row and field of the first fault.
ReadExport read_export(std::string_view text);
MemberFileImage import_text(std::string_view text);

// Refuses (one line) an export that lacks its end, whose rows are fewer or more than its end
// says, or whose bases are not the bytes its fingerprint was taken of.
void require_whole_export(const ExportSummary& e);
void require_whole_export(const ReadExport& e);

}  // namespace quorvane::editor
