// `export` and `import`: every field of every record as CSV or JSON, so that a member file
// goes out and comes back byte for byte (doubles to the bit, byte fields escaped).
#pragma once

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

enum class ExportFormat { kCsv, kJson };

std::string export_text(const MemberFileImage& image, ExportFormat format);

// Reads an export of either format (JSON when it starts with "{"). Records must be numbered
// 1, 2, 3 ... in order; throws Refusal naming the row and field of the first fault.
MemberFileImage import_text(std::string_view text);

}  // namespace quorvane::editor
