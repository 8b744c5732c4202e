// export and import: the member file out to a spreadsheet or a script and back.
#include <algorithm>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>

#include "common/dates.h"
#include "common/text.h"
#include "editor/board.h"
#include "editor/command_kit.h"
#include "editor/commands.h"
#include "editor/values.h"
#include "editor/writes.h"
#include "platform/chunk_reader.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace quorvane::editor {
namespace {

using Use = BoardLock::Use;

constexpr std::uint64_t kExportBlock = 4096;  // records read under one hold of the lock

// A row the sysop edited: the member it was exported from, the fields changed, the record
// as exported and as edited. Only these rows of an export are kept.
struct EditedRow {
  MemberKey member;
  std::vector<std::string> fields;
  MemberRecord base, edited;
};

// An export file as a stream, read a block at a time.
class ExportFile : public std::streambuf {
 public:
  explicit ExportFile(const std::string& path) : reader_(path), buffer_(1 << 16) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::size_t n = reader_.read(buffer_.data(), buffer_.size());
    if (n == 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  ChunkReader reader_;
  std::vector<char> buffer_;
};

// Reads the export at `path` row by row, refusing one that is cut short or mixed.
void read_whole_export(const std::string& path, const std::function<void(ExportRow&&)>& visit) {
  ExportFile file(path);
  std::istream in(&file);
  require_whole_export(read_export_rows(in, visit));
}

std::vector<EditedRow> edited_rows(const std::string& path) {
  std::vector<EditedRow> out;
  read_whole_export(path, [&out](ExportRow&& row) {
    if (!row.base) return;
    std::vector<std::string> fields = differing_fields(*row.base, row.record);
    if (fields.empty()) return;
    out.push_back({{row.n, row.base->name, row.base->slot_marker},
                   std::move(fields),
                   std::move(*row.base),
                   std::move(row.record)});
  });
  return out;
}

std::vector<MemberKey> members_of(const std::vector<EditedRow>& rows) {
  std::vector<MemberKey> keys;
  for (const EditedRow& r : rows) keys.push_back(r.member);
  return keys;
}

std::string row_label(const EditedRow& row, const Session& session) {
  return "row " + std::to_string(row.member.n) + " \"" +
         shown_text(trim(row.member.name), session.text) + "\"";
}

// Refuses the import when a row's member is in no record, or two rows name one record.
void require_members(const std::vector<EditedRow>& rows, const std::vector<std::uint64_t>& at,
                     const Session& session) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (at[i] == 0) {
      throw Refusal("import: " + row_label(rows[i], session) +
                    ": no one record holds this member now (name and slot marker); nothing "
                    "written");
    }
    for (std::size_t k = 0; k < i; ++k) {
      if (at[k] == at[i]) {
        throw Refusal("import: " + row_label(rows[k], session) + " and " +
                      row_label(rows[i], session) + " both name record #" + std::to_string(at[i]) +
                      "; nothing written");
      }
    }
  }
}

// The record `n` of the file as it is, or an empty slot past its end or without a file.
MemberRecord current_record(MemberWrite& write, bool have_file, std::uint64_t n) {
  return have_file && n <= write.file().whole_records() ? write.file().read(n) : MemberRecord();
}

// Each field that the replace would change, before and after, for a dry run.
void show_change(std::uint64_t n, bool existed, const MemberRecord& now, const MemberRecord& next,
                 const Session& session, std::ostream& out) {
  if (!existed) {
    out << record_label(n, next, session) << ": added\n";
    return;
  }
  for (const std::string& f : differing_fields(now, next)) {
    out << record_label(n, now, session) << ": " << f << " " << field_text(now, f) << " -> "
        << field_text(next, f) << "\n";
  }
}

int replace_import(const std::string& file, std::ostream& out, const Session& session) {
  const Config config = board_config();
  // Restoring a board whose member file is gone is what an export is for: in a data
  // directory (its configuration there) the file is made.
  const bool have_file = file_exists(kMemberFileName);
  if (!have_file && !file_exists(kConfigFileName)) require_member_file();
  MemberWrite write(MemberWrite::EveryRecord{}, session);
  const std::uint64_t now_count = have_file ? write.file().whole_records() : 0;
  // A first pass: what the export holds against the file, each record checked; the first
  // refusal of a record is kept, so that a refusal of the whole file comes first.
  std::uint64_t rows = 0;
  bool same = true;
  std::optional<Refusal> refused;
  Warnings warnings;
  std::string trailing;
  std::ostringstream changes;
  {
    ExportFile input(file);
    std::istream in(&input);
    const ExportSummary summary = read_export_rows(in, [&](ExportRow&& row) {
      ++rows;
      const bool existed = have_file && row.n <= now_count;
      const MemberRecord now = current_record(write, have_file, row.n);
      same = same && existed && encode_record(now) == encode_record(row.record);
      try {
        if (!refused) validate(row.n, now, row.record, config, session, "import: ", warnings);
      } catch (const Refusal& r) {
        refused = r;
      }
      if (session.dry_run) show_change(row.n, existed, now, row.record, session, changes);
    });
    require_whole_export(summary);
    trailing = summary.trailing;
    same = same && have_file && rows == now_count &&
           write.file().partial_tail_bytes() == trailing.size();
    if (same && !trailing.empty()) {
      std::string tail(kMemberRecordLength, '\0');
      tail.resize(write.file().file().read(now_count + 1, tail.data()));
      same = tail == trailing;
    }
    if (have_file && same) {
      out << kMemberFileName << " already holds these " << rows << " records; nothing written\n";
      return 0;
    }
    if (have_file && !session.force && write.fingerprint() != summary.end->fingerprint) {
      throw Refusal(std::string("import --replace: ") + kMemberFileName +
                    " changed since the export (calls since then would be undone); give --force "
                    "to replace it anyway");
    }
  }
  if (have_file && !session.force && now_count != rows) {
    throw Refusal(std::string("import --replace: ") + kMemberFileName + " holds " +
                  std::to_string(now_count) + " records, the export " + std::to_string(rows) +
                  "; give --force to change the count");
  }
  if (refused) throw *refused;
  warnings.say(session);
  if (session.dry_run) {
    out << changes.str();
    for (std::uint64_t n = rows + 1; n <= now_count; ++n)
      out << record_label(n, write.file().read(n), session) << ": taken out\n";
    out << "would replace " << kMemberFileName << " (" << now_count << " records) by the " << rows
        << " records of " << file << "\n";
    dry_run_footer(session, out);
    return 0;
  }
  // The export's records again, in parts, into the new file.
  const std::string backup = write.replace([&file](const PartWriter& put) {
    std::string tail;
    ExportFile input(file);
    std::istream in(&input);
    tail = read_export_rows(in, [&put](ExportRow&& row) {
             const RecordBytes b = encode_record(row.record);
             put(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
           }).trailing;
    put(tail);
  });
  out << "imported " << rows << " records into " << kMemberFileName << "; the old file is kept as "
      << backup << "\n";
  return 0;
}

}  // namespace

namespace {

// The bytes after the file's last whole record.
std::string partial_tail(MemberFile& file) {
  std::string bytes(kMemberRecordLength, '\0');
  const std::size_t got = file.file().read(file.whole_records() + 1, bytes.data());
  bytes.resize(got);
  return bytes;
}

}  // namespace

int export_command(ExportFormat format, std::ostream& out, const Session& session) {
  require_member_file();
  std::optional<MemberFile> reader;
  {
    BoardLock lock(kMemberFileName, session, Use::kRead);
    reader.emplace(kMemberFileName);
  }
  ExportWriter writer(format, out, session.text.raw);
  std::vector<MemberRecord> block;
  std::string trailing;
  // A block at a time under the lock, so that a slow reader of the export never holds up a
  // call; memory stays at one block whatever the file's size.
  for (std::uint64_t n = 1;;) {
    block.clear();
    {
      BoardLock lock(kMemberFileName, session, Use::kRead);
      const std::uint64_t count = reader->whole_records();
      if (n > count) {
        trailing = partial_tail(*reader);
        break;
      }
      reader->scan(n, std::min(count, n + kExportBlock - 1),
                   [&block](std::uint64_t, const MemberRecord& r) {
                     block.push_back(r);
                     return true;
                   });
    }
    for (const MemberRecord& r : block) writer.add(r);
    n += block.size();
    if (!out) return 0;  // main reports the failed output
  }
  writer.finish(trailing);
  return 0;
}

int import_command(const std::string& file, std::ostream& out, const Session& session,
                   bool replace) {
  if (!replace) require_member_file();
  if (!file_exists(file)) throw Refusal("no file \"" + file + "\" to import");
  if (replace) return replace_import(file, out, session);

  // Only what was edited in the export, field by field, over what calls changed since, on
  // the record that holds the row's member now (by name and slot marker).
  const Config config = board_config();
  const std::vector<EditedRow> rows = edited_rows(file);
  const std::vector<MemberKey> keys = members_of(rows);
  std::vector<std::uint64_t> at;
  {
    BoardLock lock(kMemberFileName, session, Use::kRead);
    at = follow_members(MemberFile(kMemberFileName), keys);
  }
  require_members(rows, at, session);
  MemberWrite write(at, session);
  MemberFile& members = write.file();
  if (follow_members(members, keys) != at)
    throw Refusal("import: the members moved meanwhile; nothing written");
  std::vector<RecordChange> changes;
  Warnings warnings;
  bool sets_level = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const EditedRow& row = rows[i];
    const MemberRecord& base = row.base;
    const MemberRecord& edited = row.edited;
    RecordChange c{at[i], members.read(at[i]), {}};
    if (at[i] != row.member.n)
      out << "import: " << row_label(row, session) << " is record #" << at[i] << " now\n";
    c.after = c.before;
    for (const std::string& f : row.fields) {
      const std::string now_text = field_text(c.before, f), wanted = field_text(edited, f);
      if (now_text != field_text(base, f) && now_text != wanted && !session.force) {
        throw Refusal("import: record " + std::to_string(at[i]) + ": " + f +
                      " changed since the export (exported " + field_text(base, f) + ", now " +
                      now_text + ", import " + wanted + "); give --force to take the import's");
      }
      set_field_text(c.after, f, wanted);
    }
    validate(at[i], c.before, c.after, config, session, "import: ", warnings);
    sets_level |= c.after.security_level != c.before.security_level;
    changes.push_back(std::move(c));
  }
  warnings.say(session);
  if (sets_level) level_note(session, today_number(now()));
  const std::size_t changed = write.write(changes, out);
  const std::string records = std::to_string(changed) + (changed == 1 ? " record" : " records");
  if (changed == 0)
    out << "nothing to import: no record differs from the export's values\n";
  else if (session.dry_run)
    out << "import: " << records << " would change\n";
  else
    out << "imported: " << records << " changed\n";
  dry_run_footer(session, out);
  return 0;
}

}  // namespace quorvane::editor
