// The one call state VORNAXIL's main routine owns and hands to every step.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/board_files.h"
#include "common/config.h"
#include "common/door_file.h"
#include "common/member_record.h"

namespace quorvane {

class Terminal;
struct TakenDownloads;  // door/download_queue.h
class TakenLines;       // common/taken_lines.h
class RecordLock;       // platform/lock.h

enum class LimitsLayout { kPositional, kKeyword };

// The caller's line of the host's daily limits table and the values kept from it.
struct DailyLimits {
  LimitsLayout layout = LimitsLayout::kPositional;
  bool level_found = false;
  std::vector<std::string> level_fields;  // positional: fields 1..n; keyword: entries 1..20
  int field_count = 0;
  std::string files_per_day;  // text; empty counts as 0
  std::string bytes_per_day;  // text, in bytes
  double vwr = 0;
  double ver = 0;
  std::string level_key;    // the level the line was read for; the write-back replaces that line
  bool table_read = false;  // false: the table could not be read, so it is not rewritten
};

struct CallState {
  // File names, in the current directory.
  std::string default_ratio_name = board_files::kDefaultRatioFile;
  std::string old_member_name = board_files::kOldMemberList;
  std::string removal_list_name = board_files::kRemovalList;
  std::string work_file_name = board_files::kWorkFile;
  std::string config_file_name = board_files::kConfigFile;
  std::string fatal_error_file_name = board_files::kFatalErrorFile;
  std::string queue_file_name = board_files::kQueueFile;

  std::string door_file_path;      // trimmed, upper-cased command tail (as messages show it)
  std::string door_file_location;  // where it is read and written (door_file_location_from_tail)
  double today = 0;                // YYYYMMDD
  Config config;                   // configuration values and status texts 0..20
  bool config_created = false;     // VORNAXIL.CFG was missing: the sysop is told where
  DoorFile door;                   // door lines 1..50
  bool colour_mode = false;
  long long record_number = 0;  // member record number R
  std::string notice_directory;
  bool member_found = false;
  MemberRecord member;  // the caller's record buffer
  // The caller's record as this call last read or wrote it in its slot: a write-back that
  // would write the same bytes writes (and flushes) nothing.
  std::optional<MemberRecord> record_on_disk;
  // Whether the lookup writes the automatic verification the call will make into the
  // record it writes (the call sequence asks for it: the write-back then writes nothing), and
  // whether it did.
  bool verify_at_lookup = false;
  bool verified_at_lookup = false;
  // The record's level as the member file held it, before the host's level replaced it.
  std::int16_t stored_level = 0;
  // An expiry applied in this call: the record as it was before it. The record keeps the
  // expiry pending (these values, the expire date not cleared) until the door file that
  // shows the host the change is durable.
  std::optional<MemberRecord> record_before_expiry;
  DailyLimits limits;
  int queued_file_count = 0;
  std::shared_ptr<TakenDownloads> taken_downloads;  // the caller's entries while offered
  std::shared_ptr<TakenLines> taken_removals;       // until the door file is written back
  std::shared_ptr<RecordLock> record_lock;          // the member's record, lookup to write-back
  bool door_file_written = false;  // the new door file has taken its name: the host has it

  Terminal* terminal = nullptr;  // both screens
};

}  // namespace quorvane
