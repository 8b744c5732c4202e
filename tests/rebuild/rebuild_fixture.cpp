#include "tests/rebuild/rebuild_fixture.h"

#include <algorithm>
#include <cstring>

#include "common/default_ratio.h"
#include "common/host_user.h"
#include "common/numbers.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "rebuild/alignment.h"
#include "rebuild/restore.h"

namespace quorvane::rebuild_testing {

using testing::InDirectory;
using testing::ScratchDir;

std::string host_record(const std::string& name, std::int16_t level) {
  std::string r(kHostUserRecordLength, '\x01');  // bytes REBUILD must ignore
  r[0] = static_cast<char>(name.size());
  std::string field = name.substr(0, 30);
  field.resize(30, 'z');  // characters past the count do not belong to the name
  r.replace(1, 30, field);
  r[114] = static_cast<char>(static_cast<std::uint16_t>(level) & 0xFF);
  r[115] = static_cast<char>(static_cast<std::uint16_t>(level) >> 8);
  return r;
}

std::string host_file(const std::vector<std::pair<std::string, std::int16_t>>& users) {
  std::string out;
  for (const auto& [name, level] : users) out += host_record(name, level);
  return out;
}

MemberRecord member(const std::string& name, std::int16_t level, std::int16_t ratio,
                    const std::string& marker) {
  MemberRecord r;
  r.name = fixed_field(name, 30);
  r.security_level = level;
  r.verification_status = 3;
  r.ratio = ratio;
  r.expire_date = 20270115;
  r.expiry_level = kExpiryOffset + 10;
  r.expiry_status = kExpiryOffset + 1;
  r.slot_marker = marker;
  r.reserved = "abc";
  r.bank_end_mark = 1234;
  r.account_mode = "Y";
  r.bank_size = 5000;
  return r;
}

std::string member_file(const std::vector<MemberRecord>& records) {
  std::string out;
  for (const MemberRecord& r : records) {
    const RecordBytes b = encode_record(r);
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  return out;
}

std::vector<MemberRecord> members_of(const std::string& bytes) {
  std::vector<MemberRecord> out;
  for (std::size_t i = 0; i + kMemberRecordLength <= bytes.size(); i += kMemberRecordLength)
    out.push_back(decode_record(reinterpret_cast<const unsigned char*>(bytes.data()) + i));
  return out;
}

// Runs REBUILD in `dir` with a fixed clock; returns the screen it ends with.
TextScreen run_in(const ScratchDir& dir, RebuildSummary* summary) {
  InDirectory in(dir.path());
  set_clock_for_testing([] { return LocalTime{2026, 3, 4, 5, 6, 7}; });
  TextScreen screen;
  WindowKit kit(screen);
  const RebuildSummary s = run_rebuild(kit, nullptr);
  set_clock_for_testing({});
  if (summary) *summary = s;
  return screen;
}

std::string restored_line(const std::string& name) {
  return "[ ] " + fixed_field(name, 30) + "-Restored To VORNAXIL.DAT, Please Check\r\n";
}

namespace {

bool is_member(const RecordBytes& r) { return r[60] == '9' && r[61] == '9'; }

// The end of the run as written: the records kept that nobody took back, and those past N, go
// to the list unless the same bytes stand in the new file; the member file is the first N.
void finish(Outcome& out, const std::vector<RecordBytes>& file, std::vector<RecordBytes> saved,
            std::vector<std::string>& old, std::size_t users, std::size_t searched) {
  for (std::size_t p = users + 1; p <= searched; ++p)
    if (is_member(file[p - 1])) saved.push_back(file[p - 1]);
  std::vector<RecordBytes> present(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(users));
  for (const RecordBytes& r : saved) {
    if (std::find(present.begin(), present.end(), r) != present.end()) continue;
    present.push_back(r);
    old.push_back(old_member_line(decode_record(r.data())));
  }
  for (std::size_t n = 1; n <= users; ++n)
    out.member.append(reinterpret_cast<const char*>(file[n - 1].data()), kMemberRecordLength);
  out.old_list = join_lines(old);
}

}  // namespace

Outcome literal_rebuild(const std::string& host, const std::string& members,
                        std::vector<std::string> old, double ratio) {
  Outcome out;
  const std::size_t users = host.size() / kHostUserRecordLength;
  const std::size_t searched = members.size() / kMemberRecordLength;
  std::vector<RecordBytes> file((members.size() + kMemberRecordLength - 1) / kMemberRecordLength);
  for (std::size_t i = 0; i < file.size(); ++i) {
    file[i].fill(0);
    const std::size_t n = std::min(kMemberRecordLength, members.size() - i * kMemberRecordLength);
    std::memcpy(file[i].data(), members.data() + i * kMemberRecordLength, n);
  }
  auto name_of = [](const RecordBytes& r) {
    return trim_right(std::string(reinterpret_cast<const char*>(r.data()), 30));
  };
  std::vector<RecordBytes> saved;
  auto write = [&](std::size_t n, const RecordBytes& r) {
    if (n > file.size()) {
      file.push_back(r);
      return;
    }
    if (file[n - 1] != r && is_member(file[n - 1])) saved.push_back(file[n - 1]);
    file[n - 1] = r;
  };
  int state = 0;
  for (std::size_t n = 1; n <= users; ++n) {
    const HostUser u = host_user_from_record(reinterpret_cast<const unsigned char*>(host.data()) +
                                             (n - 1) * kHostUserRecordLength);
    RecordBytes cur = n <= file.size() ? file[n - 1] : RecordBytes{};
    bool found = n <= file.size() && name_of(cur) == u.searched_name;
    for (std::size_t m = 1; !found && m <= searched; ++m) {
      if (!is_member(file[m - 1]) || name_of(file[m - 1]) != u.searched_name) continue;
      cur = file[m - 1];
      write(n, cur);
      found = true;
    }
    for (std::size_t k = 0; !found && k < saved.size(); ++k) {
      if (name_of(saved[k]) != u.searched_name) continue;
      cur = saved[k];
      saved.erase(saved.begin() + static_cast<std::ptrdiff_t>(k));
      found = true;
    }
    if (!found && (state >= 0 || !old.empty())) {
      std::vector<std::string> kept;
      MemberRecord rec = decode_record(cur.data());
      int read = 0;
      for (const std::string& line : old) {
        ++read;
        const std::string l = trim_left(line);
        if (old_member_name(l) == u.searched_name) {
          restore_member_from_old_line(l, u, ratio, rec);
          out.restored += restored_list_line(rec) + "\r\n";
          found = true;
        } else {
          kept.push_back(l);
        }
      }
      if (found) cur = encode_record(rec);
      old = kept;
      state = read == 0 ? -1 : read;
    }
    if (!found) {
      out.not_found += "[ ] " + u.searched_name + "\r\n";
      const std::int16_t r =
          default_ratio_lookup("VORNAXIL.DFT", u.security_level, store_int16(ratio, 0));
      cur = encode_record(rebuild_default_record(u, r));
    }
    write(n, cur);
  }
  finish(out, file, saved, old, users, searched);
  return out;
}

}  // namespace quorvane::rebuild_testing
