#include "editor/exchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "editor/values.h"

namespace quorvane::editor {
namespace {

// A member file with every kind of odd content: random bytes, NaN payloads, negative zero,
// code page 437 names, quotes, commas and backslashes, and a partial record at the end.
std::string odd_member_file() {
  std::string bytes;
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937_64 random(11);
  for (int i = 0; i < 300; ++i) {
    for (std::size_t k = 0; k < kMemberRecordLength; ++k)
      bytes += static_cast<char>(random() & 0xFF);
  }
  MemberRecord r = new_member_record("O'\"Brien, \\Jr\x82\x8e", 10, 999);
  // Equal to 0.0 in a numeric comparison, so only the comparison of bytes shows whether the sign
  // was lost.
  r.expire_date = -0.0;
  std::uint64_t nan_bits = 0xfff0000000000123ull;
  // The bits are copied in because no literal gives this NaN; its sign and low bits must survive
  // the text form.
  std::memcpy(&r.bank_size, &nan_bits, sizeof nan_bits);
  r.bank_end_mark = HUGE_VAL;
  // The length 3 is needed, as the text begins with a zero byte.
  r.reserved = std::string("\0\r\n", 3);
  RecordBytes b = encode_record(r);
  bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
  // Three bytes past the 301 whole records, among them a comma and a quote, which CSV itself uses.
  return bytes + "\x01,\"";
}

TEST(Exchange, RoundTripIsByteExactInBothFormats) {
  const std::string original = odd_member_file();
  for (ExportFormat format : {ExportFormat::kCsv, ExportFormat::kJson}) {
    const std::string text = export_text(image_of_bytes(original), format);
    // import_text is not told the format and has to recognise it from the text.
    const MemberFileImage back = import_text(text);
    EXPECT_EQ(bytes_of_image(back), original);
    // Exporting again must give the same text, so neither format drifts over repeated trips.
    EXPECT_EQ(export_text(back, format), text);
  }
}

TEST(Exchange, CsvIsReadableAndCarriesEveryField) {
  MemberFileImage image;
  MemberRecord r = new_member_record("ANN", 10, 3);
  r.expire_date = 20261231;
  image.records.push_back(r);
  const std::string csv = export_text(image, ExportFormat::kCsv);
  const std::string row =
      "1,\"ANN                           \",10,0,3,20261231,90000000,90000000,\"\\x399\",\"   "
      "\",0,\"N\",-1,x";
  EXPECT_EQ(csv.substr(0, csv.find('\n') + 1 + row.size()),
            "record,name,security_level,verification_status,ratio,expire_date,expiry_level,"
            "expiry_status,slot_marker,reserved,bank_end_mark,account_mode,bank_size,base\n" +
                row);
  // The base is the record's 82 bytes in hex; the end line its count and fingerprint.
  const std::string bytes = bytes_of_image(image);
  EXPECT_EQ(csv.substr(csv.find(",x") + 2, 164).size(), 164u);
  EXPECT_EQ(csv.substr(csv.rfind("\nend,") + 1), "end,1,x" + fingerprint_of(bytes) + "\n");
}

TEST(Exchange, ANameCannotBecomeASpreadsheetFormula) {
  for (const char* name : {"=HYPERLINK(\"x\")", "+1", "-2", "@SUM(A1)"}) {
    MemberFileImage image;
    image.records.push_back(new_member_record(name, 1, 1));
    const std::string csv = export_text(image, ExportFormat::kCsv);
    const std::string row = csv.substr(csv.find('\n') + 1);
    // The five characters are the record number, the comma, the opening quote and the start of a
    // \x escape. The name's first character is thus written as an escape, and a cell never begins
    // with =, +, - or @.
    EXPECT_EQ(row.substr(0, 5), "1,\"\\x") << row;
    // The escape is undone on import, so the stored name is the same as before.
    EXPECT_EQ(import_text(csv), image) << row;
  }
}

TEST(Exchange, SysopEditsAreTakenWithShortTextPadded) {
  // There is no base column and no end line here, and the fields are unquoted with CRLF line ends;
  // a table typed by hand is accepted like this. ANN is padded to the full name and the empty
  // reserved field to three blanks.
  const std::string csv =
      "record,name,security_level,verification_status,ratio,expire_date,expiry_level,"
      "expiry_status,slot_marker,reserved,bank_end_mark,account_mode,bank_size\r\n"
      "1,ANN,20,1,999,20270101,90000020,90000001,99,,0,Y,5000\r\n";
  MemberFileImage image = import_text(csv);
  ASSERT_EQ(image.records.size(), 1u);
  MemberRecord expected = new_member_record("ANN", 20, 999);
  expected.verification_status = 1;
  expected.expire_date = 20270101;
  expected.expiry_level = 90000020;
  expected.expiry_status = 90000001;
  expected.account_mode = "Y";
  expected.bank_size = 5000;
  EXPECT_EQ(image.records[0], expected);

  const std::string json =
      R"({"records":[{"record":1,"name":"ANN","security_level":20,"verification_status":1,"ratio":999,)"
      R"("expire_date":20270101,"expiry_level":90000020,"expiry_status":90000001,"slot_marker":"99",)"
      R"("reserved":"","bank_end_mark":0,"account_mode":"Y","bank_size":5000}]})";
  // The same values as JSON must give the same record as the CSV.
  EXPECT_EQ(import_text(json).records[0], expected);
}

TEST(Exchange, FaultyImportsAreRefused) {
  const std::string header =
      "record,name,security_level,verification_status,ratio,expire_date,expiry_level,"
      "expiry_status,slot_marker,reserved,bank_end_mark,account_mode,bank_size\n";
  // Starts at the comma, so each case can put its own record number in front.
  const std::string row = ",\"ANN\",10,0,3,0,90000000,90000000,\"99\",\"   \",0,\"N\",-1\n";
  // Has no braces, so the cases can add keys before it and choose how the object closes.
  const char* json_row =
      R"("name":"ANN","security_level":10,"verification_status":0,"ratio":3,"expire_date":0,)"
      R"("expiry_level":90000000,"expiry_status":90000000,"slot_marker":"99","reserved":"   ",)"
      R"("bank_end_mark":0,"account_mode":"N","bank_size":-1)";
  // Each text has a fault of its own: a number out of range or with a fraction, a name of 31
  // characters, a word for a date, an unknown escape, a mode of two letters. The trailing part of
  // 82 bytes is refused because that is a whole record, not a partial one. The JSON cases cover
  // wrong numbering, unknown keys, a missing end and missing records.
  const std::string refused[] = {
      "",
      "record,name\n1,ANN\n",
      header + "2" + row,              // numbering must start at 1
      header + "1" + row + "3" + row,  // a gap
      header + "1" + row + "1" + row,  // a repeat
      header + "1,\"ANN\",40000,0,3,0,90000000,90000000,\"99\",\"   \",0,\"N\",-1\n",
      header + "1,\"ANN\",1.5,0,3,0,90000000,90000000,\"99\",\"   \",0,\"N\",-1\n",
      header + "1,\"" + std::string(31, 'A') +
          "\",10,0,3,0,90000000,90000000,\"99\",\"   \",0,\"N\",-1\n",
      header + "1,\"ANN\",10,0,3,soon,90000000,90000000,\"99\",\"   \",0,\"N\",-1\n",
      header + "1,\"A\\q\",10,0,3,0,90000000,90000000,\"99\",\"   \",0,\"N\",-1\n",
      header + "1,\"ANN\",10,0,3,0,90000000,90000000,\"99\",\"   \",0,\"NY\",-1\n",
      header + "1,\"ANN,10,0\n",  // unclosed quote
      header + "1" + row + "trailing,\"" + std::string(82, 'x') + "\"\n",
      "{\"records\":[{\"record\":2," + std::string(json_row) + "}]}",
      "{\"records\":[{\"record\":1,\"colour\":1," + std::string(json_row) + "}]}",
      "{\"records\":[{\"record\":1," + std::string(json_row) + "}],\"extra\":1}",
      "{\"records\":[{\"record\":1," + std::string(json_row) + "}",
      "{\"members\":[]}",
  };
  for (const std::string& text : refused) EXPECT_THROW(import_text(text), Refusal) << text;
}

}  // namespace
}  // namespace quorvane::editor
