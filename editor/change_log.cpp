#include "editor/change_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "common/text.h"
#include "editor/board.h"
#include "editor/values.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/guarded_file.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace quorvane::editor {
namespace {

constexpr std::string_view kUndoPrefix = "undo ";
constexpr std::size_t kKeyLength = 16;
constexpr std::size_t kLogFields = 12;

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    // Two tabs in a row give an empty field, so an empty OLD or NEW still keeps its place.
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

std::uint64_t little_endian(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The board's key, made the first time a change is logged.
std::string board_key(const FileRights& rights, bool create) {
  const std::string path = board_files::kChangeLogKey;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (std::optional<std::string> text = read_guarded(path, rights)) {
      const std::vector<std::string> lines = split_lines(*text);
      const std::string hex = lines.empty() ? "" : trim(lines.front());
      std::string key;
      for (std::size_t i = 0; i + 1 < hex.size() && hex.size() == 2 * kKeyLength; i += 2) {
        const int high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0) break;
        key += static_cast<char>(high * 16 + low);
      }
      if (key.size() != kKeyLength)
        throw Refusal(path + " is not a key bracklen made; nothing done");
      return key;
    }
    if (!create) return "";
    std::string hex;
    for (unsigned char c : random_bytes(kKeyLength)) {
      hex += "0123456789abcdef"[c >> 4];
      hex += "0123456789abcdef"[c & 15];
    }
    create_guarded_durably(path, hex + "\r\n", rights);
  }
  throw Refusal("cannot make the key " + path);
}

}  // namespace

std::string keyed_checksum(const std::string& key, std::string_view text) {
  unsigned char k[16] = {};
  std::memcpy(k, key.data(), std::min<std::size_t>(key.size(), 16));
  const std::uint64_t k0 = little_endian(k), k1 = little_endian(k + 8);
  std::uint64_t v0 = 0x736f6d6570736575ull ^ k0, v1 = 0x646f72616e646f6dull ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ull ^ k0, v3 = 0x7465646279746573ull ^ k1;
  auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  auto absorb = [&](std::uint64_t m) {
    v3 ^= m;
    round(), round();
    v0 ^= m;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t whole = text.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) absorb(little_endian(p + i));
  unsigned char last[8] = {};
  std::memcpy(last, p + whole, text.size() - whole);
  last[7] = static_cast<unsigned char>(text.size());
  absorb(little_endian(last));
  v2 ^= 0xff;
  round(), round(), round(), round();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v0 ^ v1 ^ v2 ^ v3));
  return hex;
}

std::string change_id() {
  const LocalTime t = now();
  char id[64];
  std::snprintf(id, sizeof id, "%04d%02d%02d%02d%02d%02d-%ld-%s", t.year, t.month, t.day, t.hour,
                t.minute, t.second, process_id(), machine_part().c_str());
  return id;
}

std::string log_changes(const Session& session, const std::vector<Change>& changes,
                        const std::string& given_id) {
  const LocalTime t = now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  const std::string id = given_id.empty() ? change_id() : given_id;
  if (changes.empty()) return id;
  const FileRights rights = FileRights::of(kMemberFileName);
  const std::string key = board_key(rights, true);
  const std::string head = id + "\t" + stamp + "\t" + escape_bytes(process_account()) + "\t" +
                           escape_bytes(session.command) + "\t";
  std::string text;
  for (const Change& c : changes) {
    const std::string line = head + c.file + "\t" + c.record + "\t" + c.name + "\t" + c.slot +
                             "\t" + c.field + "\t" + c.old_text + "\t" + c.new_text;
    text += line + "\t" + keyed_checksum(key, line) + "\r\n";
  }
  // On disk before the change it records: a power cut after the change never leaves it
  // unlogged, so undo never takes the change before it for the last one.
  append_guarded_durably(kChangeLogName, text, rights);
  return id;
}

std::size_t each_log_entry(const std::function<void(LogEntry&&)>& visit) {
  const FileRights rights = FileRights::of(kMemberFileName);
  std::string key;
  bool keyed = false;
  std::size_t passed_over = 0;
  auto line_of = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    if (!keyed) {
      key = board_key(rights, false);
      keyed = true;
    }
    const std::vector<std::string> f = split_tabs(std::string(line));
    const std::size_t signed_length = line.size() - (f.empty() ? 0 : f.back().size() + 1);
    if (f.size() != kLogFields || key.empty() ||
        keyed_checksum(key, line.substr(0, signed_length)) != f.back()) {
      ++passed_over;
      return;
    }
    std::optional<std::string> command = unescape_bytes(f[3]);
    visit({f[0], f[1], f[2], command.value_or(f[3]), {f[4], f[5], f[8], f[9], f[10], f[6], f[7]}});
  };
  // The log a part at a time, never whole: a line may run on into the next part.
  std::string carry;
  read_guarded_in_parts(kChangeLogName, rights, [&](std::string_view part) {
    for (std::size_t end; (end = part.find('\n')) != std::string_view::npos;) {
      carry.append(part.substr(0, end));
      line_of(carry);
      carry.clear();
      part.remove_prefix(end + 1);
    }
    carry.append(part);
  });
  if (!carry.empty() && carry != "\x1a") line_of(carry);
  return passed_over;
}

ChangeLog read_change_log() {
  ChangeLog out;
  out.passed_over = each_log_entry([&out](LogEntry&& e) { out.entries.push_back(std::move(e)); });
  return out;
}

std::optional<LogEntry> last_change_head(const std::set<std::string>& skipped,
                                         std::size_t& passed_over) {
  // A first pass for the changes' ids and which are undone, a second for the one change's
  // first entry: the log's other lines are never held.
  std::vector<std::string> ids;
  std::set<std::string> undone = skipped;
  passed_over = each_log_entry([&](LogEntry&& e) {
    if (starts_with(e.command, kUndoPrefix))
      undone.insert(e.command.substr(kUndoPrefix.size()));
    else if (ids.empty() || ids.back() != e.id)
      ids.push_back(e.id);
  });
  auto it = std::find_if(ids.rbegin(), ids.rend(),
                         [&undone](const std::string& id) { return !undone.count(id); });
  if (it == ids.rend()) return std::nullopt;
  std::optional<LogEntry> head;
  each_entry_of_change(*it, [&head](LogEntry&& e) {
    if (!head) head = std::move(e);
  });
  return head;
}

void each_entry_of_change(const std::string& id, const std::function<void(LogEntry&&)>& visit) {
  each_log_entry([&](LogEntry&& e) {
    if (e.id == id && !starts_with(e.command, kUndoPrefix)) visit(std::move(e));
  });
}

std::vector<LogEntry> last_change_in_log(const std::set<std::string>& skipped,
                                         std::size_t& passed_over) {
  std::vector<LogEntry> out;
  const std::optional<LogEntry> head = last_change_head(skipped, passed_over);
  if (head) each_entry_of_change(head->id, [&out](LogEntry&& e) { out.push_back(std::move(e)); });
  return out;
}

std::vector<LogEntry> last_change(const std::vector<LogEntry>& log) {
  std::set<std::string> undone;
  for (const LogEntry& e : log) {
    if (starts_with(e.command, kUndoPrefix)) undone.insert(e.command.substr(kUndoPrefix.size()));
  }
  std::vector<LogEntry> out;
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (starts_with(it->command, kUndoPrefix) || undone.count(it->id)) continue;
    // Going backwards, the first entry that counts fixes the ID and the next other ID ends the
    // run. Inserting at the front restores the log's order.
    if (!out.empty() && it->id != out.front().id) break;
    out.insert(out.begin(), *it);
  }
  return out;
}

}  // namespace quorvane::editor
