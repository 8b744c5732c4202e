// Caller notices: the DAYWARN, EXPIRED and upload-removal notices, each appended as one
// framed block to the caller's notice file in the host's notice directory, where the host
// replays it to the caller. The control bytes of the frame and texts are written as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct CallState;

// "CLR" in colour mode, "BBS" otherwise: the extension of every notice file.
std::string notice_extension(bool colour_mode);

// Notice directory + record number + "." + extension, joined unchanged (a directory text
// without a closing separator runs into the file name).
std::string caller_notice_path(const CallState& state);

// The framed block: a line of bytes 2, 3; the notice lines; a line of bytes 5, 16; every
// line ending in CR LF.
std::string notice_block(const std::vector<std::string>& lines);

// Appends the framed block to the caller notice file with one write.
void append_notice_block(const CallState& state, const std::vector<std::string>& lines);

// The template "DAYWARN." / "EXPIRED." + extension in the current directory, created empty
// when missing. Returns its lines when it has at least 2 lines or 10 characters in all,
// otherwise nothing (the built-in text is used). Every line is kept, however many.
std::vector<std::string> load_notice_template(std::string_view stem, bool colour_mode);

// The 18 built-in lines of each notice. `sysop` signs line 13.
std::vector<std::string> builtin_daywarn_lines(long long days_left, std::string_view sysop);
std::vector<std::string> builtin_expired_lines(std::string_view sysop);
std::vector<std::string> builtin_upload_removal_lines(double files_removed,
                                                      double kilobytes_removed,
                                                      std::string_view sysop);

// Kilobytes as bytes, written plainly and grouped in thousands ("750,000").
std::string removed_bytes_text(double kilobytes_removed);

// Template or built-in text, then the append.
void write_daywarn_notice(const CallState& state, long long days_left);
void write_expired_notice(const CallState& state);
// Always the built-in text.
void write_upload_removal_notice(const CallState& state, double files_removed,
                                 double kilobytes_removed);

}  // namespace quorvane
