/*
 * Turns each notice into a list of text lines, wraps the list in a frame and appends it to a file
 * chosen by the caller's record number and colour mode. The days-left and expired notices look for
 * a template first and fall back to built-in lines, while the upload-removal notice goes straight
 * to its built-in lines. All three end in the same append, so state must already hold the notice
 * directory, record number and colour mode. Nothing is remembered between calls.
 */
#include "door/notices.h"

#include <string>

#include "common/numbers.h"
#include "door/call_state.h"
#include "door/terminal/terminal.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace quorvane {
namespace {

// The texts of the notices, as the host replays them to the caller.
constexpr std::string_view kFrameOpen = "\x02\x03";
constexpr std::string_view kFrameClose = "\x05\x10";
constexpr std::string_view kBanner = "-=> NOTICE <=- ";
constexpr std::string_view kFirstLine = " \x02\x03\x07";
// The comma ends the hex escape. A digit or a letter from A to F straight after \x04 would be read
// as part of the escape and change the byte.
constexpr std::string_view kHelloLine = " Hello \x04,";
constexpr std::string_view kSignatureIndent = "                          ";  // 26 blanks
constexpr std::string_view kLastLine = "\x07\x07\x07";
// One blank, not an empty string, so the spacer lines of a built-in notice are never empty lines
// in the file.
constexpr std::string_view kBlankLine = " ";

constexpr std::string_view kDaywarnLine7 =
    "  This is a friendly reminder that your present security";
// Has no blank at its end because count_text brings its own: 5 days gives "just 5 days!".
constexpr std::string_view kDaywarnLine8Start = "  level is due to be changed in just";
constexpr std::string_view kDaywarnLine8End = " days!";
constexpr std::string_view kExpiredLine7 =
    "  This is your official notification that your security";
constexpr std::string_view kExpiredLine8 = "  level on the BBS has now been changed!";
constexpr std::string_view kErrorLine9 = "  If you believe you received this automated message in";
constexpr std::string_view kErrorLine10 =
    "  error please notify me Immediately so that I have time";
constexpr std::string_view kErrorLine11 = "  to check into this further.";
constexpr std::string_view kErrorLine12 = "  Thank you for your time,";

constexpr std::string_view kRemovalLine7 =
    "  During a recent examination of uploaded files it was noted";
constexpr std::string_view kRemovalLine8Start = "  that you uploaded";
constexpr std::string_view kRemovalLine8End = " files that did NOT meet";
constexpr std::string_view kRemovalLine9 =
    "  the standards of this BBS. This message is notification";
constexpr std::string_view kRemovalLine10Start = "  that";
// Ends in a blank, unlike the texts that stand before a count_text number, because
// removed_bytes_text adds none.
constexpr std::string_view kRemovalLine10Middle = " files, totalling ";
constexpr std::string_view kRemovalLine10End = " bytes";
constexpr std::string_view kRemovalLine11 = "  have been removed from your upload credit!";
constexpr std::string_view kRemovalLine12 =
    "  Thank you for helping this BBS maintain a Quality File Base!";

constexpr std::string_view kDaywarnStem = "DAYWARN";
constexpr std::string_view kExpiredStem = "EXPIRED";

// Each banner is 15 characters with its closing blank, so a row of four is 60 characters and ends
// in a blank.
std::string banners(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += kBanner;
  return text;
}

// Lines 1-6 and 13-18 are common to every notice; lines 7-12 are the notice's own.
std::vector<std::string> builtin_lines(const std::vector<std::string>& own,
                                       std::string_view sysop) {
  std::vector<std::string> lines;
  lines.emplace_back(kFirstLine);
  lines.push_back(banners(4));
  lines.emplace_back(kBlankLine);
  lines.emplace_back(kBlankLine);
  lines.emplace_back(kBlankLine);
  lines.emplace_back(kHelloLine);
  lines.insert(lines.end(), own.begin(), own.end());
  lines.push_back(std::string(kSignatureIndent) + std::string(sysop));
  lines.emplace_back(kBlankLine);
  lines.emplace_back(kBlankLine);
  lines.push_back(std::string(kBlankLine) + banners(4));
  lines.emplace_back(kBlankLine);
  lines.emplace_back(kLastLine);
  return lines;
}

// A count in a notice line: one blank before it, or its minus sign.
std::string count_text(double value) { return double_text(value, NumberForm::kLeadingBlank); }

// A usable template replaces the whole built-in text, so neither the days left nor the sysop's
// name is filled into it. The template is looked up with the same colour mode that picks the
// caller's file.
void write_template_or_builtin(const CallState& state, std::string_view stem,
                               const std::vector<std::string>& builtin) {
  std::vector<std::string> lines = load_notice_template(stem, state.colour_mode);
  append_notice_block(state, lines.empty() ? builtin : lines);
}

}  // namespace

std::string notice_extension(bool colour_mode) { return colour_mode ? "CLR" : "BBS"; }

std::string caller_notice_path(const CallState& state) {
  return path_from_text(state.notice_directory, "the notice directory of SFNODE.DAT") +
         std::to_string(state.record_number) + "." + notice_extension(state.colour_mode);
}

// The frame is written even around an empty list. A single line "Hi" gives 12 bytes: 4 for the
// opening line, 4 for the text with its CR LF and 4 for the closing line.
std::string notice_block(const std::vector<std::string>& lines) {
  std::string block;
  block += kFrameOpen;
  block += kCrLf;
  for (const std::string& line : lines) {
    block += line;
    block += kCrLf;
  }
  block += kFrameClose;
  block += kCrLf;
  return block;
}

// Notices add up in the file: a later block starts on a fresh line because the one before it ends
// in CR LF.
void append_notice_block(const CallState& state, const std::vector<std::string>& lines) {
  append_bytes_flushed_later(caller_notice_path(state), notice_block(lines));
}

std::vector<std::string> load_notice_template(std::string_view stem, bool colour_mode) {
  const std::string name = std::string(stem) + "." + notice_extension(colour_mode);
  std::vector<std::string> lines = read_lines_creating(name);
  std::size_t characters = 0;
  for (const std::string& line : lines) characters += line.size();
  // Line ends don't count towards the characters. One line of 9 characters is turned down, one of
  // 10 is taken, and two lines are taken whatever their length.
  if (lines.size() >= 2 || characters >= 10) return lines;
  // An empty list is the signal on which write_template_or_builtin falls back to the built-in
  // text.
  return {};
}

std::vector<std::string> builtin_daywarn_lines(long long days_left, std::string_view sysop) {
  return builtin_lines(
      {std::string(kDaywarnLine7),
       std::string(kDaywarnLine8Start) + count_text(static_cast<double>(days_left)) +
           std::string(kDaywarnLine8End),
       std::string(kErrorLine9), std::string(kErrorLine10), std::string(kErrorLine11),
       std::string(kErrorLine12)},
      sysop);
}

std::vector<std::string> builtin_expired_lines(std::string_view sysop) {
  return builtin_lines(
      {std::string(kExpiredLine7), std::string(kExpiredLine8), std::string(kErrorLine9),
       std::string(kErrorLine10), std::string(kErrorLine11), std::string(kErrorLine12)},
      sysop);
}

// A kilobyte counts as 1000 bytes here, not 1024, so 1.5 becomes "1,500". The number is turned
// into text first and grouped afterwards.
std::string removed_bytes_text(double kilobytes_removed) {
  return group_thousands(double_text(kilobytes_removed * 1000, NumberForm::kPlain));
}

std::vector<std::string> builtin_upload_removal_lines(double files_removed,
                                                      double kilobytes_removed,
                                                      std::string_view sysop) {
  const std::string files = count_text(files_removed);
  return builtin_lines(
      {std::string(kRemovalLine7),
       std::string(kRemovalLine8Start) + files + std::string(kRemovalLine8End),
       std::string(kRemovalLine9),
       std::string(kRemovalLine10Start) + files + std::string(kRemovalLine10Middle) +
           removed_bytes_text(kilobytes_removed) + std::string(kRemovalLine10End),
       std::string(kRemovalLine11), std::string(kRemovalLine12)},
      sysop);
}

void write_daywarn_notice(const CallState& state, long long days_left) {
  write_template_or_builtin(state, kDaywarnStem,
                            builtin_daywarn_lines(days_left, state.config.sfirst));
}

void write_expired_notice(const CallState& state) {
  write_template_or_builtin(state, kExpiredStem, builtin_expired_lines(state.config.sfirst));
}

// Reads no template, so the counts reach the caller in every removal notice.
void write_upload_removal_notice(const CallState& state, double files_removed,
                                 double kilobytes_removed) {
  append_notice_block(
      state, builtin_upload_removal_lines(files_removed, kilobytes_removed, state.config.sfirst));
}

}  // namespace quorvane
