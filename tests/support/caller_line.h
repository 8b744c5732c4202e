// The caller's side of an end-to-end call: VORNAXIL started as a host would start it, with
// a pty or a socket pair as the caller's line, and a terminal emulator (libvterm, 80x25) on
// the caller's end that shows what the caller sees.
//
//   CallerLine caller(LineKind::kPtyDevice);
//   DoorRun run;
//   run.dir = board.dir();
//   run.env = {"QUORVANE_LOCAL=none"};
//   caller.start(run);
//   ASSERT_TRUE(caller.wait_for_text("< ENTER >"));
//   caller.send("\r");
//   ASSERT_TRUE(caller.wait_exit());
//   EXPECT_EQ(caller.exit_status(), 0);
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/terminal_emulator.h"

namespace quorvane::e2e {

enum class LineKind {
  kPtyDevice,  // QUORVANE_LINE=tty:/dev/pts/N; the pty is left as the kernel makes it
  kPtyFd,      // the pty's device inherited as descriptor 3: QUORVANE_LINE=fd:3
  kSocket,     // a socket pair, descriptor 3: QUORVANE_LINE=fd:3
  kTelnet,     // a socket pair carrying telnet, descriptor 3: QUORVANE_LINE=telnet:3
  kStdio,      // the pty is standard input and output (and the controlling terminal)
  kTcp,        // a TCP connection over the loopback, descriptor 3: QUORVANE_LINE=fd:3
  kTcpTelnet,  // the same carrying telnet: QUORVANE_LINE=telnet:3
};

struct DoorRun {
  std::string dir;                               // the current directory of the call
  std::vector<std::string> args = {"DOOR.SYS"};  // the command line after the program
  std::vector<std::string> env;  // "NAME=value" additions, each in place of an inherited one
  std::string when;              // faketime's date and time; "" for the real clock
  std::string program;           // "" for the built vornaxil
};

// One cell of the caller's screen (code page 437 bytes arrive translated).
using testing::ScreenCell;

class CallerLine {
 public:
  explicit CallerLine(LineKind kind);
  ~CallerLine();  // hangs up; a program still running after that is killed
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  // Starts the program. Its standard output and error (the local console, plain text since
  // they are no terminal) are kept for local_output(); its keyboard is a pipe fed by
  // press_local() (standard input is the line itself for kStdio).
  void start(const DoorRun& run);

  // The caller types: bytes as the caller's terminal sends them (0xFF doubled on telnet).
  // On a pty, type after the door's first text: until the door takes the line over, the
  // kernel echoes and translates as it does by default.
  void send(std::string_view keys);
  // Bytes straight onto the wire (telnet negotiation of the test's own making).
  void send_raw(std::string_view bytes);
  // The sysop types on the local keyboard; close_local_keyboard() gives it end of file.
  void press_local(std::string_view keys);
  void close_local_keyboard();

  // Reads what the door sent until `text` is on the screen (or in the bytes received, for
  // wait_for_bytes) or the time is up; false on time-out.
  bool wait_for_text(std::string_view text, int timeout_ms = 5000);
  bool wait_for_bytes(std::string_view bytes, int timeout_ms = 5000);
  // Reads whatever arrives for this long.
  void settle(int ms = 200);

  // Hands the caller's end to lrzsz's receiver for protocol X, Y or Z in `dir` until it ends,
  // as a terminal that starts it by itself would; what the door sends meanwhile is kept in
  // received() too. On telnet the caller's client undoes the door's 0xFF doubling and doubles
  // the receiver's, as a telnet client in binary mode does. Returns the receiver's status.
  int receive_file(char protocol, const std::string& dir, const std::string& name);

  // The screen: row n (1..25) with trailing blanks removed; all rows up to the last that is
  // not empty, joined by "\n"; one cell (row 1..25, column 1..80); the cursor (1-based).
  std::string row(int n) const;
  std::string screen() const;
  ScreenCell cell(int row, int column) const;
  int cursor_row() const;
  int cursor_column() const;

  // Every data byte the door sent, as sent (telnet: with IAC sequences taken out), and the
  // telnet commands it sent (each IAC sequence, IAC included).
  const std::string& received() const { return received_; }
  const std::vector<std::string>& telnet_commands() const { return telnet_commands_; }

  // The caller drops the line: the pty's master side or the socket is closed.
  void hang_up();
  // Sends the program a signal (a host ending the door, say).
  void send_signal(int sig);
  // The door's side of a pty line as this process holds it (-1 for a socket), to look at
  // its terminal settings.
  int door_side_fd() const { return door_fd_; }
  // The caller's end itself (pty master or socket), for a caller of the test's own making.
  int caller_side_fd() const { return caller_fd_; }
  // Waits for the program to end, still reading the line; false on time-out.
  bool wait_exit(int timeout_ms = 5000);
  bool running();
  int exit_status() const { return status_; }  // 128 + signal when killed; -1 while running
  std::string local_output() const;

 private:
  void pump(int timeout_ms);
  std::string take(const char* bytes, std::size_t n);  // the data bytes, as kept
  void reap(bool block);

  LineKind kind_;
  int caller_fd_ = -1;  // the caller's end: pty master or socket
  int door_fd_ = -1;    // the door's end, kept open here until hang-up
  std::string door_path_;
  int keyboard_fd_ = -1;
  std::string output_path_;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string received_;
  std::vector<std::string> telnet_commands_;
  std::string telnet_partial_;
  testing::TerminalEmulator screen_;
};

}  // namespace quorvane::e2e
