#include <cmath>
#include <istream>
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

namespace {

// One element of "records" as a row.
ExportRow json_row(const Json& j, std::size_t row) {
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
  ExportRow out{row, std::move(r), std::nullopt};
  if (with_base) {
    if (!j[kBaseKey].is_string()) refuse(row, "\"base\" is not the exported record");
    out.base = base_record(row, j[kBaseKey].get<std::string>());
    keep_reformatted(out.record, *out.base);
  }
  return out;
}

using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// Parses the export's document with the elements of "records" taken out one at a time:
// each is built alone and handed on, the rest of the document (small) is built as usual.
class RecordsSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit RecordsSax(const std::function<void(const Json&, std::size_t)>& element)
      : top_(doc, true), element_(element) {}

  bool null() {
    return value([](DomParser& p) { return p.null(); });
  }
  bool boolean(bool v) {
    return value([v](DomParser& p) { return p.boolean(v); });
  }
  bool number_integer(number_integer_t v) {
    return value([v](DomParser& p) { return p.number_integer(v); });
  }
  bool number_unsigned(number_unsigned_t v) {
    return value([v](DomParser& p) { return p.number_unsigned(v); });
  }
  bool number_float(number_float_t v, const string_t& s) {
    return value([&](DomParser& p) { return p.number_float(v, s); });
  }
  bool string(string_t& v) {
    return value([&](DomParser& p) { return p.string(v); });
  }
  bool binary(binary_t& v) {
    return value([&](DomParser& p) { return p.binary(v); });
  }
  bool start_object(std::size_t n) {
    ++depth_;
    if (in_records_ && depth_ == 3 && !item_) {
      item_value_ = Json();
      item_.emplace(item_value_, true);
    }
    return parser().start_object(n);
  }
  bool end_object() {
    const bool ok = parser().end_object();
    if (item_ && depth_ == 3) finish_item();
    --depth_;
    return ok;
  }
  bool start_array(std::size_t n) {
    ++depth_;
    if (depth_ == 2 && key_ == kRecordsKey && !item_) {
      in_records_ = true;
      return top_.start_array(n);
    }
    if (in_records_ && depth_ == 3 && !item_) {
      item_value_ = Json();
      item_.emplace(item_value_, true);
    }
    return parser().start_array(n);
  }
  bool end_array() {
    const bool ok = parser().end_array();
    if (item_ && depth_ == 3) finish_item();
    if (depth_ == 2 && in_records_ && !item_) in_records_ = false;
    --depth_;
    return ok;
  }
  bool key(string_t& k) {
    if (depth_ == 1) key_ = k;
    return parser().key(k);
  }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    throw Refusal(std::string("import: not valid JSON: ") + e.what() + " (at byte " +
                  std::to_string(at) + ", \"" + escape_bytes(token.substr(0, 20)) + "\")");
  }

  Json doc;

 private:
  DomParser& parser() { return item_ ? *item_ : top_; }
  template <class F>
  bool value(F f) {
    if (in_records_ && depth_ == 2 && !item_) {
      // A value that is no object in "records": handed on alone, refused there.
      Json v;
      DomParser single(v, true);
      f(single);
      element_(v, ++count_);
      return true;
    }
    return f(parser());
  }
  void finish_item() {
    item_.reset();
    element_(item_value_, ++count_);
  }

  DomParser top_;
  std::optional<DomParser> item_;
  Json item_value_;
  std::function<void(const Json&, std::size_t)> element_;
  std::string key_;
  int depth_ = 0;
  bool in_records_ = false;
  std::size_t count_ = 0;
};

}  // namespace

ExportSummary read_json_rows(std::istream& in, const std::function<void(ExportRow&&)>& visit) {
  ExportSummary e;
  RecordsSax sax([&](const Json& j, std::size_t row) {
    ExportRow r = json_row(j, row);
    if (r.base)
      e.bases.add(record_bytes(*r.base));
    else
      e.every_base = false;
    ++e.rows;
    visit(std::move(r));
  });
  Json::sax_parse(in, &sax);
  const Json& doc = sax.doc;
  if (!doc.is_object() || !doc.contains(kRecordsKey) || !doc[kRecordsKey].is_array()) {
    throw Refusal("import: the JSON holds no \"records\" array");
  }
  for (const auto& [key, value] : doc.items()) {
    if (key != kRecordsKey && key != kTrailingKey && key != kEndKey)
      throw Refusal("import: unknown key \"" + key + "\"");
  }
  if (doc.contains(kTrailingKey)) {
    const Json& t = doc[kTrailingKey];
    std::optional<std::string> bytes;
    if (t.is_string()) bytes = bytes_of_text(t.get<std::string>());
    if (!bytes || bytes->size() >= kMemberRecordLength) {
      throw Refusal("import: the trailing bytes are not a partial record");
    }
    e.trailing = *bytes;
  }
  if (doc.contains(kEndKey)) {
    const Json& end = doc[kEndKey];
    if (!end.is_object() || !end.contains(kCountKey) || !end[kCountKey].is_number_unsigned() ||
        !end.contains(kFingerprintKey) || !end[kFingerprintKey].is_string()) {
      throw Refusal("import: \"end\" must hold the record count and fingerprint");
    }
    e.end = ExportEnd{end[kCountKey].get<std::uint64_t>(), end[kFingerprintKey].get<std::string>()};
  }
  e.bases.add(e.trailing);
  return e;
}

}  // namespace quorvane::editor::exchange
