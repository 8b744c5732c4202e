#include "door/serial/line.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "common/door_file.h"
#include "door/serial/line_transports.h"
#include "door/serial/serial_driver.h"
#include "door/serial/tty.h"
#include "platform/descriptors.h"
#include "platform/ending.h"
#include "platform/error.h"
#include "platform/poller.h"
#include "platform/system_calls.h"

namespace quorvane {

namespace {

bool is_socket(int fd) {
  struct stat st {};
  return os::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A line over descriptors: a serial port, a pty, a socket or a pipe pair.
class FdLine : public Line {
 public:
  FdLine(int in_fd, int out_fd, bool owned)
      : in_fd_(in_fd),
        out_fd_(out_fd),
        owned_(owned),
        in_socket_(is_socket(in_fd)),
        out_socket_(is_socket(out_fd)) {
    tty_fd_ = tty_is_terminal(in_fd) ? in_fd : tty_is_terminal(out_fd) ? out_fd : -1;
    int bits = 0;
    modem_ = tty_fd_ >= 0 && modem_get(tty_fd_, bits);
  }

  ~FdLine() override {
    hand_back();
    if (owned_) {
      os::close(in_fd_);
      if (out_fd_ != in_fd_) os::close(out_fd_);
    }
  }

  void take_over(const PortDescription& port) override {
    write_size_ = write_size_for(port);
    if (tty_fd_ >= 0 && !taken_) {
      saved_tty_ = tty_save(tty_fd_, undo_.snapshot);
      if (saved_tty_) {
        undo_.fd = tty_fd_;
        undo_at_end_ = std::make_unique<UndoAtEnd>(tty_undo, &undo_);
      }
      tty_make_raw(tty_fd_, port.line_speed, port.data_bits, port.parity);
    }
    if (modem_ && !taken_) {
      saved_modem_ = modem_get(tty_fd_, original_modem_);
      modem_change(tty_fd_, kModemDtr | kModemRts, true);
    }
    taken_ = true;
  }

  void hand_back() override {
    if (!taken_) return;
    taken_ = false;
    undo_at_end_.reset();
    if (hung_up_) return;  // a hung-up terminal takes no settings
    if (saved_modem_) {
      // DTR and RTS as open found them: what open raised goes down again, and an RTS that
      // flow control has dropped comes back up if the host had it up.
      const int lines = kModemDtr | kModemRts;
      modem_change(tty_fd_, lines & ~original_modem_, false);
      modem_change(tty_fd_, lines & original_modem_, true);
    }
    if (saved_tty_) tty_restore(tty_fd_, undo_.snapshot, modem_);
  }

  bool read_available(std::string& out, std::size_t max) override {
    if (hung_up_) return false;
    char buffer[1024];
    while (max > 0) {
      Poller poller;
      poller.watch(in_fd_, Poller::kRead);
      int r = poller.wait(0);
      if (r < 0) {
        if (errno == EINTR) continue;
        return mark_hung_up();
      }
      if (r == 0) break;
      if (!poller.readable(in_fd_)) return mark_hung_up();  // hung up, an error, or no line
      std::size_t want = max < sizeof buffer ? max : sizeof buffer;
      ssize_t n = in_socket_ ? os::recv(in_fd_, buffer, want, MSG_DONTWAIT)
                             : os::read(in_fd_, buffer, want);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        max -= static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
      return mark_hung_up();  // end of file, or a read error (EIO on a hung-up pty)
    }
    return true;
  }

  bool wait_readable(int timeout_ms) override {
    if (hung_up_) return true;
    Poller poller;
    poller.watch(in_fd_, Poller::kRead);
    return poller.wait(timeout_ms) > 0;
  }

  long write_some(std::string_view bytes, int timeout_ms) override {
    if (hung_up_) return -1;
    if (bytes.empty()) return 0;
    Poller poller;
    poller.watch(out_fd_, Poller::kWrite);
    int r = poller.wait(timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : mark_hung_up_count();
    if (r == 0) return 0;
    if (!poller.writable(out_fd_)) return mark_hung_up_count();
    std::size_t want = bytes.size() < write_size_ ? bytes.size() : write_size_;
    ssize_t n = out_socket_ ? os::send(out_fd_, bytes.data(), want, MSG_DONTWAIT | MSG_NOSIGNAL)
                            : os::write(out_fd_, bytes.data(), want);
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return mark_hung_up_count();  // EPIPE, EIO, a reset connection
  }

  bool carrier_present() override {
    if (hung_up_) return false;
    Poller poller;
    poller.watch(in_fd_, Poller::kHangUp);  // hang-up and error are reported without asking
    if (poller.wait(0) > 0 && poller.hung_up(in_fd_)) {
      // Bytes sent just before a hang-up are still the caller's; they go first.
      if (!poller.readable(in_fd_) || in_socket_) {
        mark_hung_up();
        return false;
      }
    }
    if (modem_) {
      int bits = 0;
      if (modem_get(tty_fd_, bits)) return (bits & kModemDcd) != 0;
    }
    return true;
  }

  void set_rts(bool on) override {
    if (modem_ && !hung_up_) modem_change(tty_fd_, kModemRts, on);
  }

  bool clear_to_send() override {
    if (!modem_ || hung_up_) return true;
    int bits = 0;
    return !modem_get(tty_fd_, bits) || (bits & kModemCts) != 0;
  }

  bool carrier_needs_asking() const override { return modem_; }
  int poll_fd() const override { return in_fd_; }
  int input_fd() const override { return in_fd_; }
  int output_fd() const override { return out_fd_; }

  void save_settings() override {
    snapshot_saved_ = tty_fd_ >= 0 && !hung_up_ && tty_save(tty_fd_, snapshot_);
  }
  void restore_settings() override {
    if (snapshot_saved_ && !hung_up_) tty_restore(tty_fd_, snapshot_, false);
    snapshot_saved_ = false;
  }

 private:
  bool mark_hung_up() {
    hung_up_ = true;
    return false;
  }
  long mark_hung_up_count() {
    hung_up_ = true;
    return -1;
  }

  int in_fd_;
  int out_fd_;
  bool owned_;
  bool in_socket_;
  bool out_socket_;
  int tty_fd_ = -1;
  bool modem_ = false;
  bool taken_ = false;
  bool hung_up_ = false;
  std::size_t write_size_ = kWriteChunk;  // bytes per write, set by take_over()
  bool saved_tty_ = false;
  bool saved_modem_ = false;
  int original_modem_ = 0;
  TtyUndo undo_{};  // the line's settings as found, restored at the end however it comes
  std::unique_ptr<UndoAtEnd> undo_at_end_;  // from take_over() to hand_back()
  bool snapshot_saved_ = false;
  TtySnapshot snapshot_{};
};

std::string line_text(const LineSetting& setting) {
  switch (setting.kind) {
    case LineKind::kCom:
      return "com";
    case LineKind::kTty:
      return "tty:" + setting.path;
    case LineKind::kFd:
      return "fd:" + std::to_string(setting.fd);
    case LineKind::kTelnet:
      return "telnet:" + std::to_string(setting.fd);
    case LineKind::kStdio:
      return "stdio";
  }
  return "";
}

[[noreturn]] void unusable(const LineSetting& setting, std::string_view why) {
  throw FatalError("QUORVANE_LINE=" + line_text(setting) + ": " + std::string(why));
}

// An inherited descriptor must be open for both reading and writing. Above standard error it
// becomes close-on-exec: a transfer program gets the caller only through its own standard
// input and output.
void check_descriptor(const LineSetting& setting, int fd) {
  const DescriptorAccess access = descriptor_access(fd);
  if (access == DescriptorAccess::kClosed) {
    unusable(setting, "descriptor " + std::to_string(fd) + " is not open");
  }
  if (access != DescriptorAccess::kReadWrite) {
    unusable(setting, "descriptor " + std::to_string(fd) + " is not open for reading and writing");
  }
  if (fd > STDERR_FILENO) set_close_on_exec(fd);
}

std::unique_ptr<Line> open_device(const LineSetting& setting, const std::string& path,
                                  const std::string& origin) {
  int fd = open_line_device(path);
  if (fd < 0) {
    throw FatalError("open the caller's line", path + origin, std::strerror(errno));
  }
  if (!tty_is_terminal(fd)) {
    os::close(fd);
    unusable(setting, path + origin + " is not a terminal device");
  }
  return make_fd_line(fd, fd, true, false);
}

}  // namespace

LineSetting parse_line_setting(std::string_view value) {
  LineSetting setting;
  auto number_after = [&](std::string_view prefix, LineKind kind) {
    std::string_view digits = value.substr(prefix.size());
    int fd = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || fd < 0) {
      throw FatalError("QUORVANE_LINE=" + std::string(value) + ": " + std::string(prefix) +
                       " must be followed by a descriptor number");
    }
    setting.kind = kind;
    setting.fd = fd;
  };
  if (value.empty() || value == "com") {
    setting.kind = LineKind::kCom;
  } else if (value == "stdio") {
    setting.kind = LineKind::kStdio;
  } else if (value.starts_with("tty:") && value.size() > 4) {
    setting.kind = LineKind::kTty;
    setting.path = std::string(value.substr(4));
  } else if (value.starts_with("fd:")) {
    number_after("fd:", LineKind::kFd);
  } else if (value.starts_with("telnet:")) {
    number_after("telnet:", LineKind::kTelnet);
  } else {
    throw FatalError("QUORVANE_LINE=" + std::string(value) +
                     ": not a line (com, tty:PATH, fd:N, telnet:N or stdio)");
  }
  return setting;
}

LineSetting line_setting_from_environment() {
  const char* value = std::getenv("QUORVANE_LINE");
  return parse_line_setting(value ? value : "com");
}

std::vector<int> line_descriptors(const LineSetting& setting) {
  switch (setting.kind) {
    case LineKind::kFd:
    case LineKind::kTelnet:
      return {setting.fd};
    case LineKind::kStdio:
      return {STDIN_FILENO, STDOUT_FILENO};
    case LineKind::kCom:
    case LineKind::kTty:
      break;
  }
  return {};
}

std::unique_ptr<Line> open_line(const LineSetting& setting, int port) {
  switch (setting.kind) {
    case LineKind::kCom: {
      if (port < 1 || port > 4) {
        throw FatalError(
            "Door " + door_line_text(DoorLine::kPortNumber) + " names port " +
            std::to_string(port) +
            ", which has no serial device here (QUORVANE_LINE=com takes ports 1 to 4)");
      }
      std::string name = "QUORVANE_COM" + std::to_string(port);
      const char* configured = std::getenv(name.c_str());
      std::string path =
          configured && *configured ? configured : "/dev/ttyS" + std::to_string(port - 1);
      return open_device(setting, path, configured && *configured ? " (" + name + ")" : "");
    }
    case LineKind::kTty:
      return open_device(setting, setting.path, "");
    case LineKind::kFd:
    case LineKind::kTelnet:
      check_descriptor(setting, setting.fd);
      return make_fd_line(setting.fd, setting.fd, false, setting.kind == LineKind::kTelnet);
    case LineKind::kStdio:
      if (descriptor_access(STDIN_FILENO) == DescriptorAccess::kClosed ||
          descriptor_access(STDOUT_FILENO) == DescriptorAccess::kClosed) {
        unusable(setting, "standard input or output is not open");
      }
      return make_fd_line(0, 1, false, false);
  }
  unusable(setting, "not a line");
}

std::unique_ptr<Line> make_fd_line(int in_fd, int out_fd, bool owned, bool telnet) {
  std::unique_ptr<Line> line = std::make_unique<FdLine>(in_fd, out_fd, owned);
  if (telnet) line = telnet_line_over(std::move(line));
  return line;
}

}  // namespace quorvane
