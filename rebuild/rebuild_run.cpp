#include "rebuild/rebuild_run.h"

#include <iostream>
#include <map>
#include <string>

#include "common/config.h"
#include "common/default_ratio.h"
#include "common/host_user.h"
#include "common/numbers.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "rebuild/member_image.h"
#include "rebuild/old_list.h"
#include "rebuild/restore.h"
#include "rebuild/texts.h"
#include "screen/screen_frame.h"

namespace quorvane {
namespace {

namespace t = rebuild_texts;

constexpr int kExplodeDelay = 1;

struct Display {
  WindowKit& kit;
  ScreenRenderer* renderer;

  void open(int top, int left, int height, int width, std::uint8_t attribute, int frame) {
    kit.open_window(top, left, height, width, attribute, frame, 0, kExplodeDelay);
  }
  void close() { kit.close_window(0); }
  void text(int row, int column, std::string_view s, std::uint8_t attribute) {
    kit.write_text(row, column, s, attribute);
  }
  void show() {
    if (renderer) renderer->present();
  }
};

// The default ratio table is looked up once per security level; the answer is kept.
class DefaultRatios {
 public:
  explicit DefaultRatios(std::int16_t ratio) : ratio_(ratio) {}
  std::int16_t for_level(std::int16_t level) {
    auto it = cache_.find(level);
    if (it == cache_.end())
      it = cache_.emplace(level, default_ratio_lookup(t::kDefaultRatioFile, level, ratio_)).first;
    return it->second;
  }

 private:
  std::int16_t ratio_;
  std::map<std::int16_t, std::int16_t> cache_;
};

void show_no_users(Display& d) {
  d.kit.screen().clear(kLightGreyOnBlack);
  d.text(13, 8, t::kNoUsers, kLightGreyOnBlack);
  d.text(15, 5, t::kCopyHostFile, kLightGreyOnBlack);
  if (d.renderer) d.renderer->pause(5);
}

void show_closing_screen(Display& d) {
  TextScreen& screen = d.kit.screen();
  screen.clear(kLightGreyOnBlack);
  screen.cursor_visible = false;
  d.text(10, centred_column(t::kOperationComplete), t::kOperationComplete, kLightGreyOnBlack);
  d.text(12, 5, t::kCheckNotFound, kLightGreyOnBlack);
  d.text(14, 5, t::kOldListNote, kLightGreyOnBlack);
  d.text(16, centred_column(t::kRestoredNote), t::kRestoredNote, kLightGreyOnBlack);
}

}  // namespace

void show_progress(WindowKit& kit, std::uint64_t n, double host_count) {
  const auto p = static_cast<int>(static_cast<double>(n) * 100 / host_count);
  std::string figure(1, ' ');
  figure += std::to_string(p);
  figure += "% ";
  kit.write_text(20, 48, figure, 10);
  const int h = p / 2;
  kit.write_text(21, 17, std::string(static_cast<std::size_t>(h), static_cast<char>(kFullBlock)),
                 12);
  kit.write_text(21, 17 + h, std::string(1, static_cast<char>(kLightShade)), 147);
}

RebuildSummary run_rebuild(WindowKit& kit, ScreenRenderer* renderer) {
  Display d{kit, renderer};
  RebuildSummary summary;

  // Frame and titles.
  kit.screen().clear(kLightGreyOnBlack);
  kit.screen().cursor_visible = false;
  draw_screen_frame(kit, t::kTitle, t::kStatus);
  d.show();

  // The list and configuration exist; the default ratio is RATIO's value.
  ensure_file_exists(t::kOldListFile);
  ensure_file_exists(t::kConfigFile);
  Config config;
  read_config(t::kConfigFile, config);
  const double default_ratio = config.ratio;
  DefaultRatios ratios(store_int16(default_ratio, 0));

  // The not-found list's block, at every run.
  const LocalTime started = now();
  std::vector<std::string> header{date_text(started) + "   " + time_text(started)};
  for (const char* line : t::kNotFoundHeader) header.emplace_back(line);
  append_bytes(t::kNotFoundFile, join_lines(header));

  // The host's users.
  const std::string host = file_exists(t::kHostUserFile) ? read_file(t::kHostUserFile) : "";
  const double host_count = static_cast<double>(host.size()) / kHostUserRecordLength;
  if (host_count < 2) {
    show_no_users(d);
    summary.no_users = true;
    return summary;
  }
  const std::uint64_t users = host.size() / kHostUserRecordLength;
  summary.users = users;

  // The member file and the list, locked against the door's nodes for the whole run.
  FileLock member_lock(t::kMemberFile);
  FileLock list_lock(t::kOldListFile);
  ensure_file_exists(t::kMemberFile);
  const std::string member_bytes = read_file(t::kMemberFile);
  const std::string old_bytes = read_file(t::kOldListFile);
  OldList old_list(split_lines(old_bytes));
  MemberImage image(member_bytes, [&](const RecordBytes& lost) {
    old_list.add(old_member_line(decode_record(lost.data())));
    ++summary.kept_in_old_list;
  });
  std::vector<std::string> not_found_lines;
  std::vector<std::string> restored_lines;

  d.open(5, 25, 10, 34, 11, 3);
  d.text(6, 26, t::kSearchingFor, 7);
  d.open(20, 16, 3, 53, 8, 3);
  d.text(20, 32, t::kPercentComplete, 7);
  d.text(21, 17, std::string(51, static_cast<char>(kLightShade)), 7);
  d.show();

  // Every host user in turn.
  for (std::uint64_t n = 1; n <= users; ++n) {
    const HostUser user = host_user_from_record(
        reinterpret_cast<const unsigned char*>(host.data()) + (n - 1) * kHostUserRecordLength);
    d.text(7, 26, user.name_field, 10);

    // A position past the end holds no record: it matches nobody, even a name of zero bytes.
    RecordBytes current = image.read(n);
    bool found = n <= image.records() && record_trimmed_name(current) == user.searched_name;
    if (found) ++summary.kept;

    if (!found) {
      d.open(8, 26, 3, 32, 28, 1);
      d.text(8, 30, t::kCheckingMemberFile, 28);
      if (const std::uint64_t m = image.first_member_named(user.searched_name); m != 0) {
        current = image.read(m);
        d.text(9, 27, record_name(current), 10);
        image.write(n, current);
        found = true;
        ++summary.copied;
      }
      d.close();
    }

    if (!found) {
      d.text(9, 27, std::string(kNameWidth, ' '), 6);
      if (old_list.searched_now()) {
        d.open(11, 26, 3, 32, 26, 1);
        d.text(11, 30, t::kCheckingOldList, 26);
        const std::vector<std::string> lines = old_list.take(user.searched_name);
        MemberRecord record = decode_record(current.data());
        for (const std::string& line : lines) {
          d.text(12, 27, std::string_view(line).substr(0, kNameWidth), 10);
          restore_member_from_old_line(line, user, default_ratio, record);
          restored_lines.push_back(restored_list_line(record));
        }
        if (!lines.empty()) {
          current = encode_record(record);
          found = true;
          ++summary.restored;
        }
        d.close();
      }
    }

    if (!found) {
      d.open(8, 26, 6, 24, 12, 2);
      d.text(9, 28, t::kUserNotFound, 3);
      d.text(11, 28, t::kUsingDefaults, 3);
      not_found_lines.push_back(t::kListedPrefix + user.searched_name);
      current = encode_record(rebuild_default_record(user, ratios.for_level(user.security_level)));
      ++summary.defaulted;
      d.close();
    }

    image.write(n, current);
    image.aligned(n);
    show_progress(kit, n, host_count);
    d.show();
  }

  // Exactly N records; the files are replaced only now, each in one step.
  d.close();
  d.close();
  d.open(5, 25, 6, 34, 11, 3);
  d.text(6, 26, t::kRebuilding, 7);
  if (member_bytes.size() > users * kMemberRecordLength) {  // longer than N records
    for (std::uint64_t n = 1; n <= users; ++n) d.text(8, 26, record_name(image.read(n)), 10);
  }
  d.show();
  const std::string member_contents = image.contents(users);

  // The list first gains the records kept for their members, so that every member stands
  // in the member file or the list at every moment; the lines taken leave it last.
  std::string list_on_disk = old_bytes;
  if (old_list.added_any()) {
    list_on_disk = join_lines(old_list.all_lines());
    rewrite_file(t::kOldListFile, list_on_disk);
  }
  if (member_contents != member_bytes) rewrite_file(t::kMemberFile, member_contents);
  if (!not_found_lines.empty()) append_bytes(t::kNotFoundFile, join_lines(not_found_lines));
  if (!restored_lines.empty()) append_bytes(t::kRestoredFile, join_lines(restored_lines));
  // A list that was never searched nor added to stays as it was, byte for byte.
  if (old_list.searched_any() || old_list.added_any()) {
    const std::string final_list = join_lines(old_list.final_lines());
    if (final_list != list_on_disk) rewrite_file(t::kOldListFile, final_list);
  }
  d.close();

  // The closing screen.
  show_closing_screen(d);
  return summary;
}

int rebuild_main() {
  try {
    Console console;
    TextScreen screen;
    ScreenRenderer renderer(console, screen);
    WindowKit kit(screen, [&renderer](int delay) { renderer.animation_step(delay); });
    run_rebuild(kit, &renderer);
    renderer.finish();
    return 0;
  } catch (const std::exception& e) {
    // The console and the screen are put back by now; the one line goes below them.
    std::cerr << e.what() << std::endl;
    try {
      append_line(rebuild_texts::kFatalErrorFile, e.what());
    } catch (...) {
    }
    return 1;
  }
}

}  // namespace quorvane
