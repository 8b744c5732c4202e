// A line: the transport under the serial driver that moves the caller's bytes and reports
// carrier. QUORVANE_LINE chooses it: `com` (the port's serial device), `tty:PATH`, `fd:N`,
// `telnet:N` or `stdio`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct PortDescription;

class Line {
 public:
  virtual ~Line() = default;

  // Takes the line over for the call: raw mode, and the port's speed and format when a speed
  // is given; DTR and RTS raised. Saves what it changes for hand_back().
  virtual void take_over(const PortDescription& port) = 0;
  // Puts back what take_over() changed. Safe to call twice.
  virtual void hand_back() = 0;

  // Appends up to `max` received bytes to `out` without waiting. Returns false once the line
  // has hung up (end of file, hang-up, a read error).
  virtual bool read_available(std::string& out, std::size_t max) = 0;
  // Waits up to `timeout_ms` for received bytes or a hang-up; true when there is something
  // to read.
  virtual bool wait_readable(int timeout_ms) = 0;
  // Writes what the line takes now of `bytes`, waiting up to `timeout_ms` for room. Returns
  // the count taken (0 on time-out), or -1 once the line has hung up.
  virtual long write_some(std::string_view bytes, int timeout_ms) = 0;

  virtual bool carrier_present() = 0;
  virtual void set_rts(bool on) = 0;
  virtual bool clear_to_send() = 0;
  // True where carrier comes from a modem-status line that must be asked for (a serial
  // port); false where a drop shows up as a hang-up that poll() reports by itself.
  virtual bool carrier_needs_asking() const = 0;

  virtual int poll_fd() const = 0;    // becomes readable with received bytes or a hang-up
  virtual int input_fd() const = 0;   // what a transfer program reads the caller from
  virtual int output_fd() const = 0;  // what a transfer program writes the caller to
  virtual bool is_telnet() const { return false; }

  // A snapshot of the line's current settings, for around a transfer program that changes
  // them itself.
  virtual void save_settings() = 0;
  virtual void restore_settings() = 0;
};

// Restores a line's settings at the end of a scope.
class SavedLineSettings {
 public:
  explicit SavedLineSettings(Line& line) : line_(line) { line_.save_settings(); }
  ~SavedLineSettings() { line_.restore_settings(); }
  SavedLineSettings(const SavedLineSettings&) = delete;
  SavedLineSettings& operator=(const SavedLineSettings&) = delete;

 private:
  Line& line_;
};

enum class LineKind { kCom, kTty, kFd, kTelnet, kStdio };

struct LineSetting {
  LineKind kind = LineKind::kCom;
  std::string path;  // kTty
  int fd = -1;       // kFd, kTelnet
};

// Parses a QUORVANE_LINE value; throws FatalError naming the value when it is unusable.
LineSetting parse_line_setting(std::string_view value);
// QUORVANE_LINE, `com` when unset.
LineSetting line_setting_from_environment();
// The descriptors a setting puts the caller on, known before the line is opened: N for fd:N
// and telnet:N, 0 and 1 for stdio, none for a device.
std::vector<int> line_descriptors(const LineSetting& setting);

// Opens the line a setting names for a port (1..4 for `com`: QUORVANE_COMn, else
// /dev/ttyS0..3). Throws FatalError with one clear line when it cannot be used.
std::unique_ptr<Line> open_line(const LineSetting& setting, int port);

// Lines over descriptors: one descriptor both ways (a pty, a socket), or separate input and
// output. `owned`: closed by the line's destructor. `telnet`: IAC work on both directions.
std::unique_ptr<Line> make_fd_line(int in_fd, int out_fd, bool owned, bool telnet);

}  // namespace quorvane
