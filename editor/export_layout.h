// The export's layout, shared by its CSV and JSON forms: every field of the record in file
// order, the keys, the base column and the rules of a cell. Only the exchange files include it.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "common/member_record.h"
#include "editor/exchange.h"

namespace quorvane::editor::exchange {

using Json = nlohmann::ordered_json;
using Member =
    std::variant<std::string MemberRecord::*, std::int16_t MemberRecord::*, double MemberRecord::*>;

struct Field {
  const char* name;
  Member member;
  std::size_t width;  // byte fields only
};

// Every field of the record, in file order.
inline const Field kFields[] = {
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
constexpr const char* kBaseKey = "base";
constexpr const char* kEndKey = "end";
constexpr const char* kCountKey = "count";
constexpr const char* kFingerprintKey = "fingerprint";
constexpr char kBasePrefix = 'x';  // keeps a spreadsheet from reading the hex as a number

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Throws the Refusal of an import naming the row.
[[noreturn]] void refuse(std::size_t row, const std::string& what);

const Field* field_named(std::string_view name);
// A cell's value for a field, refused (naming the row and field) when it is none.
std::string byte_field(std::size_t row, const Field& f, std::string_view text);
std::int16_t int_field(std::size_t row, const Field& f, std::optional<double> value,
                       std::string_view shown);
double double_field(std::size_t row, const Field& f, std::string_view text);

std::string record_bytes(const MemberRecord& r);
std::string base_text(const std::string& bytes);
MemberRecord base_record(std::size_t row, std::string_view text);
std::uint64_t whole_count(std::string_view text, const char* what);

// A byte field's text in an export: UTF-8 characters (text_of_bytes), escapes with --raw.
std::string cell_text(const std::string& bytes, bool raw);

// What a spreadsheet did to a row without the sysop's hand: a field whose cell it read as a
// number and wrote back reformatted ("00" as "0", -0 as 0) keeps the exported value.
void keep_reformatted(MemberRecord& r, const MemberRecord& base);

std::string csv_header();
std::string csv_text(const std::string& bytes, bool raw);
std::string csv_row(std::uint64_t n, const MemberRecord& r, const std::string& bytes, bool raw);
ExportSummary read_csv_rows(std::istream& in, const std::function<void(ExportRow&&)>& visit);

std::string json_string(const std::string& text);
std::string json_record(std::uint64_t n, const MemberRecord& r, const std::string& bytes, bool raw);
ExportSummary read_json_rows(std::istream& in, const std::function<void(ExportRow&&)>& visit);

}  // namespace quorvane::editor::exchange
