// The sysop's screen and keyboard: standard output and input by default,
// QUORVANE_LOCAL=none for silence, QUORVANE_LOCAL=tty:PATH for a terminal device.
// On a terminal, colours are ANSI and code page 437 is shown as UTF-8 (control bytes of the
// text as their PC glyphs, so no text can drive the terminal), and the keyboard is in raw
// mode until the console is closed (also on signals and at exit: platform/ending.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// One Unicode code point as UTF-8.
std::string utf8_text(char32_t code_point);

// Code page 437 byte to its UTF-8 text (control bytes 1..31 as their PC glyphs
// when `glyphs` is set, else unchanged).
std::string cp437_to_utf8(unsigned char c, bool glyphs);
std::string cp437_to_utf8(std::string_view bytes, bool glyphs);

class UndoAtEnd;

// One line on standard error; on a terminal its control bytes are shown as their glyphs, so
// a name or path from a file cannot drive the sysop's terminal.
void write_error_line(std::string_view text);

// The bytes on standard error as they are, in one write and past the standard streams: for a
// program's last line where nothing else may be set up.
void write_error_bytes(std::string_view text);

class Console {
 public:
  // Opens the console chosen by QUORVANE_LOCAL. `line_fds`: the descriptors of the caller's
  // line, when known. When one of them is (or shares its open file with) standard input or
  // output, the default console is the controlling terminal, if there is one and it is not
  // the line itself, and silent otherwise: the caller never gets the sysop's copy.
  explicit Console(const std::vector<int>& line_fds = {});
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool is_terminal() const { return terminal_; }
  bool silent() const { return out_fd_ < 0; }
  int output_fd() const { return out_fd_; }  // -1 when silent

  // Prints code page 437 text at the cursor (shown as UTF-8 on a terminal, bytes below 32 as
  // their glyphs; only the console's own line ends, cursor moves and colours are controls).
  void print(std::string_view bytes);
  void new_line();                                  // CR LF
  void cursor_left();                               // DOS console character 29
  void set_colour(int foreground, int background);  // PC palette; no-op off a terminal
  void write_raw(std::string_view bytes);           // bytes straight to the output (escape codes)
  void flush();

  // Keyboard, without waiting: the key text ("" when none; "\0" + scan code for an
  // extended key). Sets end_of_input once the keyboard is at end of file.
  std::string poll_key();
  bool end_of_input() const { return eof_; }
  int input_fd() const { return in_fd_; }  // -1 when there is no keyboard

  // Puts the terminal back as it was (also done by the destructor and on signals).
  void restore();

 private:
  int out_fd_ = -1;
  int in_fd_ = -1;
  bool own_fds_ = false;
  bool terminal_ = false;
  bool raw_ = false;
  bool terminal_adds_cr_ = false;
  bool eof_ = false;
  std::string out_buf_;
  std::unique_ptr<UndoAtEnd> undo_at_end_;  // while the keyboard is in raw mode
};

}  // namespace quorvane
