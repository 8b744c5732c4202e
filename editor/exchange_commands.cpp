// export and import: the member file out to a spreadsheet or a script and back.
#include <algorithm>
#include <ostream>

#include "common/dates.h"
#include "common/text.h"
#include "editor/board.h"
#include "editor/command_kit.h"
#include "editor/commands.h"
#include "editor/values.h"
#include "editor/writes.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace quorvane::editor {
namespace {

using Use = BoardLock::Use;

constexpr std::uint64_t kExportBlock = 4096;  // records read under one hold of the lock

// A row the sysop edited: the member it was exported from and the fields changed.
struct EditedRow {
  std::size_t index = 0;  // in the export
  MemberKey member;
  std::vector<std::string> fields;
};

std::vector<EditedRow> edited_rows(const ReadExport& e) {
  std::vector<EditedRow> out;
  for (std::size_t i = 0; i < e.image.records.size(); ++i) {
    const MemberRecord& base = *e.bases[i];
    std::vector<std::string> fields = differing_fields(base, e.image.records[i]);
    if (fields.empty()) continue;
    out.push_back({i, {i + 1, base.name, base.slot_marker}, std::move(fields)});
  }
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

// Each record that the replace would change, before and after, for a dry run.
void show_replacement(const std::string& current, const MemberFileImage& next,
                      const Session& session, std::ostream& out) {
  const MemberFileImage now = image_of_bytes(current);
  const std::size_t count = std::max(now.records.size(), next.records.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t n = i + 1;
    if (i >= now.records.size()) {
      out << record_label(n, next.records[i], session) << ": added\n";
    } else if (i >= next.records.size()) {
      out << record_label(n, now.records[i], session) << ": taken out\n";
    } else {
      for (const std::string& f : differing_fields(now.records[i], next.records[i])) {
        out << record_label(n, now.records[i], session) << ": " << f << " "
            << field_text(now.records[i], f) << " -> " << field_text(next.records[i], f) << "\n";
      }
    }
  }
}

int replace_import(const ReadExport& e, const std::string& file, std::ostream& out,
                   const Session& session) {
  const Config config = board_config();
  // Restoring a board whose member file is gone is what an export is for: in a data
  // directory (its configuration there) the file is made.
  const bool have_file = file_exists(kMemberFileName);
  if (!have_file && !file_exists(kConfigFileName)) require_member_file();
  MemberWrite write(MemberWrite::EveryRecord{}, session);
  const std::string bytes = bytes_of_image(e.image);
  const std::string current = have_file ? read_file(kMemberFileName) : "";
  const std::uint64_t now_count = current.size() / kMemberRecordLength;
  if (have_file && current == bytes) {
    out << kMemberFileName << " already holds these " << e.image.records.size()
        << " records; nothing written\n";
    return 0;
  }
  if (have_file && !session.force && fingerprint_of(current) != e.end->fingerprint) {
    throw Refusal(std::string("import --replace: ") + kMemberFileName +
                  " changed since the export (calls since then would be undone); give --force "
                  "to replace it anyway");
  }
  if (have_file && !session.force && now_count != e.image.records.size()) {
    throw Refusal(std::string("import --replace: ") + kMemberFileName + " holds " +
                  std::to_string(now_count) + " records, the export " +
                  std::to_string(e.image.records.size()) + "; give --force to change the count");
  }
  Warnings warnings;
  const MemberFileImage now = image_of_bytes(current);
  for (std::size_t i = 0; i < e.image.records.size(); ++i) {
    const MemberRecord before = i < now.records.size() ? now.records[i] : MemberRecord();
    validate(i + 1, before, e.image.records[i], config, session, "import: ", warnings);
  }
  warnings.say(session);
  if (session.dry_run) {
    show_replacement(current, e.image, session, out);
    out << "would replace " << kMemberFileName << " (" << now_count << " records) by the "
        << e.image.records.size() << " records of " << file << "\n";
    dry_run_footer(session, out);
    return 0;
  }
  const std::string backup = write.replace(current, bytes);
  out << "imported " << e.image.records.size() << " records into " << kMemberFileName
      << "; the old file is kept as " << backup << "\n";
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
  const ReadExport e = read_export(read_file(file));
  require_whole_export(e);
  if (replace) return replace_import(e, file, out, session);

  // Only what was edited in the export, field by field, over what calls changed since, on
  // the record that holds the row's member now (by name and slot marker).
  const Config config = board_config();
  const std::vector<EditedRow> rows = edited_rows(e);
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
    const MemberRecord& base = *e.bases[row.index];
    const MemberRecord& edited = e.image.records[row.index];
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
