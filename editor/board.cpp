#include "editor/board.h"

#include <vector>

#include "common/text.h"
#include "editor/values.h"
#include "platform/files.h"

namespace quorvane::editor {

void require_member_file() {
  if (!file_exists(kMemberFileName)) {
    throw Refusal(std::string("no member file ") + kMemberFileName +
                  " here; run bracklen in the board's data directory");
  }
}

Config board_config() {
  Config config;
  if (file_exists(kConfigFileName)) read_config(kConfigFileName, config);
  return config;
}

std::uint64_t find_record(const MemberFile& file, std::string_view who) {
  const std::uint64_t count = file.whole_records();
  if (!who.empty() && who.front() == '#') {
    std::optional<double> n = parse_number(who.substr(1));
    if (!n || *n < 1 || *n != static_cast<double>(static_cast<std::uint64_t>(*n)) ||
        *n > static_cast<double>(count)) {
      throw Refusal("no record " + std::string(who) + "; " + kMemberFileName + " holds " +
                    std::to_string(count) + " records");
    }
    return static_cast<std::uint64_t>(*n);
  }
  const std::string wanted = trim(who);
  if (wanted.empty()) throw Refusal("no member name given");
  std::vector<std::uint64_t> exact, any_case;
  file.scan(1, count, [&](std::uint64_t n, const MemberRecord& r) {
    if (!r.holds_member()) return true;
    const std::string name = trim(r.name);
    if (name == wanted)
      exact.push_back(n);
    else if (upper(name) == upper(wanted))
      any_case.push_back(n);
    return true;
  });
  const std::vector<std::uint64_t>& found = exact.empty() ? any_case : exact;
  if (found.empty()) throw Refusal("no member named \"" + wanted + "\" in " + kMemberFileName);
  if (found.size() > 1) {
    std::string numbers;
    for (std::uint64_t n : found) numbers += (numbers.empty() ? "#" : ", #") + std::to_string(n);
    throw Refusal(std::to_string(found.size()) + " members are named \"" + wanted + "\" (" +
                  numbers + "); name one by its record number");
  }
  return found.front();
}

}  // namespace quorvane::editor
