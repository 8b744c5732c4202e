#include <cmath>
#include <optional>
#include <string>

#include "editor/export_layout.h"
#include "editor/text_form.h"
#include "editor/values.h"

namespace quorvane::editor::exchange {
namespace {

std::string json_double(double v) {
  if (std::isfinite(v)) return Json(v).dump();
  return Json(exact_double_text(v)).dump();
}

}  // namespace

std::string json_string(const std::string& text) { return Json(text).dump(); }

// The layout of a two-space indented dump, written record by record.
std::string json_record(std::uint64_t n, const MemberRecord& r, const std::string& bytes,
                        bool raw) {
  std::string out = "    {\n      \"record\": " + std::to_string(n);
  for (const Field& f : kFields) {
    out += ",\n      \"" + std::string(f.name) + "\": ";
    out += std::visit(
        Overload{
            [&](std::string MemberRecord::*m) { return json_string(cell_text(r.*m, raw)); },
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
  for (const auto& [key, value] : doc.items()) {
    if (key != kRecordsKey && key != kTrailingKey && key != kEndKey)
      throw Refusal("import: unknown key \"" + key + "\"");
  }
  ReadExport e;
  MemberFileImage& image = e.image;
  for (const Json& j : doc[kRecordsKey]) {
    const std::size_t row = image.records.size() + 1;
    if (!j.is_object()) refuse(row, "not an object");
    if (!j.contains(kRecordKey) || !j[kRecordKey].is_number_integer() ||
        j[kRecordKey].get<long long>() != static_cast<long long>(row)) {
      refuse(row, "\"record\" must be " + std::to_string(row) +
                      "; records are numbered 1, 2, 3 ... in order");
    }
    const bool with_base = j.contains(kBaseKey);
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
    std::optional<MemberRecord> base;
    if (with_base) {
      if (!j[kBaseKey].is_string()) refuse(row, "\"base\" is not the exported record");
      base = base_record(row, j[kBaseKey].get<std::string>());
      keep_reformatted(r, *base);
    }
    image.records.push_back(std::move(r));
    e.bases.push_back(std::move(base));
  }
  if (doc.contains(kTrailingKey)) {
    const Json& t = doc[kTrailingKey];
    std::optional<std::string> bytes;
    if (t.is_string()) bytes = bytes_of_text(t.get<std::string>());
    if (!bytes || bytes->size() >= kMemberRecordLength) {
      throw Refusal("import: the trailing bytes are not a partial record");
    }
    image.trailing = *bytes;
  }
  if (doc.contains(kEndKey)) {
    const Json& end = doc[kEndKey];
    if (!end.is_object() || !end.contains(kCountKey) || !end[kCountKey].is_number_unsigned() ||
        !end.contains(kFingerprintKey) || !end[kFingerprintKey].is_string()) {
      throw Refusal("import: \"end\" must hold the record count and fingerprint");
    }
    e.end = ExportEnd{end[kCountKey].get<std::uint64_t>(), end[kFingerprintKey].get<std::string>()};
  }
  return e;
}

}  // namespace quorvane::editor::exchange
