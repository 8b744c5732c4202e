#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ansi_colour.h"
#include "platform/descriptors.h"
#include "platform/ending.h"
#include "platform/error.h"
#include "platform/system_calls.h"

namespace quorvane {

namespace {

// Code page 437 as Unicode code points, the control range with its PC glyphs.
constexpr char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Only bytes below 0x20 can pass through untranslated; 0x7F becomes U+2302 under either setting,
// and byte 0 with glyphs becomes a space.
void append_cp437(std::string& out, unsigned char c, bool glyphs) {
  if (c < 0x20 && !glyphs) {
    out += static_cast<char>(c);
  } else {
    out += utf8_text(kCp437[c]);
  }
}

// What putting the terminal back needs, for the console in raw mode and for the process's
// end (platform/ending.h). One console at a time holds the keyboard in raw mode.
struct RawState {
  // A signal handler may read and clear this in the middle of other code, hence the type.
  volatile sig_atomic_t active = 0;
  int in_fd = -1;
  int out_fd = -1;  // a terminal to reset colours on, or -1
  termios saved{};
};
RawState g_raw;

// Drops colours and attributes, then shows the cursor.
constexpr char kResetTerminal[] = "\x1b[0m\x1b[?25h";

// Async-signal-safe: tcsetattr and write only.
void put_terminal_back(const void* = nullptr) {
  if (!g_raw.active) return;
  g_raw.active = 0;
  os::tcsetattr(g_raw.in_fd, TCSANOW, &g_raw.saved);
  // Only when the terminal takes it now: one that stopped reading never holds up the end.
  pollfd out{g_raw.out_fd, POLLOUT, 0};
  if (g_raw.out_fd >= 0 && os::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0) {
    ssize_t ignored = os::write(g_raw.out_fd, kResetTerminal, sizeof kResetTerminal - 1);
    (void)ignored;
  }
}

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = os::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// A terminal's cursor and function key sequences as the PC's extended keys (0, scan code).
struct ExtendedKey {
  std::string_view sequence;
  char scan;
};
// Cursor keys arrive as ESC [ or ESC O depending on the terminal's mode, so both forms lead to one
// scan code: Up is 72 either way.
constexpr ExtendedKey kExtendedKeys[] = {
    {"\x1b[A", 72},  {"\x1b[B", 80},  {"\x1b[C", 77},  {"\x1b[D", 75},  {"\x1bOA", 72},
    {"\x1bOB", 80},  {"\x1bOC", 77},  {"\x1bOD", 75},  {"\x1b[H", 71},  {"\x1b[F", 79},
    {"\x1bOH", 71},  {"\x1bOF", 79},  {"\x1b[1~", 71}, {"\x1b[4~", 79}, {"\x1b[2~", 82},
    {"\x1b[3~", 83}, {"\x1b[5~", 73}, {"\x1b[6~", 81}, {"\x1bOP", 59},  {"\x1bOQ", 60},
    {"\x1bOR", 61},  {"\x1bOS", 62},
};

bool line_on_standard_io(const std::vector<int>& line_fds) {
  for (int fd : line_fds) {
    if (fd == STDIN_FILENO || fd == STDOUT_FILENO) return true;
    // A line handed over under another number is still recognised, because the device and inode
    // are compared as well.
    if (fd >= 0 && (same_open_file(fd, STDIN_FILENO) || same_open_file(fd, STDOUT_FILENO))) {
      return true;
    }
  }
  return false;
}

// The process's controlling terminal, unless that is the caller's line (a call on the pty
// a getty gave it); -1 when there is none.
int open_controlling_terminal(const std::vector<int>& line_fds) {
  const pid_t session = getsid(0);
  for (int fd : line_fds) {
    if (fd >= 0 && os::isatty(fd) && os::tcgetsid(fd) == session) return -1;
  }
  int fd;
  do {
    fd = os::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

void write_error_bytes(std::string_view text) {
  (void)!os::write(STDERR_FILENO, text.data(), text.size());
}

void write_error_line(std::string_view text) {
  std::string line = os::isatty(STDERR_FILENO) ? cp437_to_utf8(text, true) : std::string(text);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = os::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string utf8_text(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+2588 takes this branch and becomes E2 96 88: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string cp437_to_utf8(unsigned char c, bool glyphs) {
  std::string out;
  append_cp437(out, c, glyphs);
  return out;
}

std::string cp437_to_utf8(std::string_view bytes, bool glyphs) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) append_cp437(out, static_cast<unsigned char>(c), glyphs);
  return out;
}

Console::Console(const std::vector<int>& line_fds) {
  const char* setting = std::getenv("QUORVANE_LOCAL");
  const std::string_view value = setting != nullptr ? setting : "";
  if (value.empty()) {
    if (!line_on_standard_io(line_fds)) {
      out_fd_ = STDOUT_FILENO;
      in_fd_ = STDIN_FILENO;
    } else {
      const int fd = open_controlling_terminal(line_fds);
      if (fd >= 0) {
        out_fd_ = in_fd_ = fd;
        own_fds_ = true;
      }
    }
  } else if (value == "none") {
    // silent, no keyboard
  } else if (value.substr(0, 4) == "tty:" && value.size() > 4) {
    const std::string device(value.substr(4));
    int fd;
    do {
      fd = os::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw_errno("cannot open the local console (QUORVANE_LOCAL)", device);
    out_fd_ = in_fd_ = fd;
    own_fds_ = true;
  } else {
    throw FatalError("QUORVANE_LOCAL", value, "not \"none\" or \"tty:PATH\"");
  }

  terminal_ = out_fd_ >= 0 && os::isatty(out_fd_);
  if (terminal_) {
    termios out{};
    // A terminal that already turns LF into CR LF gets LF alone, so lines do not end CR CR LF.
    terminal_adds_cr_ =
        os::tcgetattr(out_fd_, &out) == 0 && (out.c_oflag & OPOST) && (out.c_oflag & ONLCR);
  }
  if (in_fd_ >= 0 && os::isatty(in_fd_) && !g_raw.active) {
    termios saved{};
    if (os::tcgetattr(in_fd_, &saved) == 0) {
      termios raw = saved;
      // Keys one at a time, unechoed, Enter as CR and Ctrl-S/Q/Z as keys, as on the PC;
      // Ctrl-C still interrupts (and the handler puts the terminal back).
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
      raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      raw.c_cc[VSUSP] = _POSIX_VDISABLE;
      g_raw.in_fd = in_fd_;
      g_raw.out_fd = terminal_ ? out_fd_ : -1;
      g_raw.saved = saved;
      undo_at_end_ = std::make_unique<UndoAtEnd>(put_terminal_back, nullptr);
      g_raw.active = 1;
      if (os::tcsetattr(in_fd_, TCSANOW, &raw) == 0) {
        raw_ = true;
      } else {
        g_raw.active = 0;
        undo_at_end_.reset();
      }
    }
  }
}

Console::~Console() {
  try {
    restore();
  } catch (...) {
  }
  if (own_fds_ && out_fd_ >= 0) os::close(out_fd_);
}

void Console::print(std::string_view bytes) {
  if (silent()) return;
  if (terminal_) {
    for (char c : bytes) append_cp437(out_buf_, static_cast<unsigned char>(c), true);
  } else {
    out_buf_ += bytes;
  }
  // Only print() and write_raw() check the size; line ends, cursor moves and colours wait for the
  // next of these or for a flush.
  if (out_buf_.size() >= 8192) flush();
}

void Console::new_line() {
  if (silent()) return;
  out_buf_ += terminal_adds_cr_ ? "\n" : "\r\n";
}

void Console::cursor_left() {
  if (silent()) return;
  out_buf_ += terminal_ ? "\x1b[D" : "\b";
}

void Console::set_colour(int foreground, int background) {
  if (silent() || !terminal_) return;
  // The leading 0 clears earlier attributes: colours 15 on 1 give ESC [0;97;44m.
  out_buf_ += "\x1b[0;";
  out_buf_ += ansi_colour_parameters(foreground, background);
  out_buf_ += 'm';
}

void Console::write_raw(std::string_view bytes) {
  if (silent()) return;
  // No translation happens here, so control bytes reach the terminal as they are; text to be
  // displayed belongs in print().
  out_buf_ += bytes;
  if (out_buf_.size() >= 8192) flush();
}

void Console::flush() {
  std::string_view rest = out_buf_;
  while (out_fd_ >= 0 && !rest.empty()) {
    const ssize_t n = os::write(out_fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the sysop's screen went away; the call goes on without it
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  out_buf_.clear();
}

std::string Console::poll_key() {
  flush();
  if (in_fd_ < 0 || eof_ || !readable_now(in_fd_)) return "";
  char c;
  ssize_t n;
  do {
    n = os::read(in_fd_, &c, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 0 || (n < 0 && errno != EAGAIN)) {
    eof_ = true;
    return "";
  }
  if (n < 0) return "";
  std::string key(1, c);
  if (c != '\x1b' || !raw_) return key;

  // The rest of an escape sequence arrives with its first byte: take what is there now.
  while (key.size() < 16 && readable_now(in_fd_)) {
    char next;
    if (os::read(in_fd_, &next, 1) != 1) break;
    key += next;
    const bool introducer = key.size() == 2 && (next == '[' || next == 'O');
    if (!introducer && key.size() >= 3 && next >= 0x40 && next <= 0x7E) break;
    if (key.size() == 2 && !introducer) break;
  }
  for (const auto& extended : kExtendedKeys) {
    if (key == extended.sequence) return std::string(1, '\0') + extended.scan;
  }
  return key;
}

void Console::restore() {
  flush();
  if (!raw_) return;
  // A second call then only flushes. The undo entry is dropped after the terminal is back, so a
  // signal in between is still covered.
  raw_ = false;
  put_terminal_back();
  undo_at_end_.reset();
}

}  // namespace quorvane
