#include "door/transfer.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <thread>

#include "common/numbers.h"
#include "door/serial/line.h"
#include "door/serial/telnet.h"
#include "platform/descriptors.h"
#include "platform/error.h"
#include "platform/poller.h"
#include "platform/process.h"

namespace quorvane {

namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kWill = 251;
constexpr unsigned char kDont = 254;

// Owns a descriptor for the scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool is_pty(int fd) {
  char name[64];
  return ::isatty(fd) && ::ttyname_r(fd, name, sizeof name) == 0 &&
         std::string_view(name).starts_with("/dev/pts/");
}

bool same_file(int a, int b) {
  struct stat sa {
  }, sb{};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writes what it can of `buf` to a non-blocking descriptor; false when the far end is gone.
bool write_some(int fd, std::string& buf) {
  ssize_t n = ::write(fd, buf.data(), buf.size());
  if (n > 0) {
    buf.erase(0, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// The relay between the caller's line and the transfer program's pipes. It runs on its own
// thread while run_program waits for the child, and ends once the child is gone (`done_fd`
// readable) and everything the child wrote has gone to the caller. On a telnet line it does
// the IAC work both ways; on a pty it passes bytes as they are.
struct Relay {
  bool telnet;
  int line_in, line_out;  // the caller's line (non-blocking while relaying)
  int to_child;           // write end of the child's standard input (non-blocking)
  int from_child;         // read end of the child's standard output (non-blocking)
  int done_fd;            // readable once the child has ended

  void run() {
    run_loop();
    if (to_child >= 0) ::close(to_child);
    to_child = -1;
  }

  void run_loop() {
    // A write to a closed pipe or socket must come back as EPIPE on this thread.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    constexpr std::size_t kHigh = 1 << 16;
    TelnetRelayDecoder decoder;
    std::string towards_child, towards_caller;
    bool caller_open = true, child_in_open = true, child_out_open = true, child_done = false;
    char buf[8192];
    for (;;) {
      if (child_done && !child_out_open && towards_caller.empty()) return;
      if (!caller_open && !child_out_open) return;
      // What each descriptor is watched for decides what is done with it after the wait.
      const bool reading_caller =
          caller_open && !child_done && child_in_open && towards_child.size() < kHigh;
      const bool writing_caller = caller_open && !towards_caller.empty();
      const bool writing_child = child_in_open && !towards_child.empty();
      const bool reading_child = child_out_open && towards_caller.size() < kHigh;
      Poller poller;
      if (reading_caller) poller.watch(line_in, Poller::kRead);
      if (writing_caller) poller.watch(line_out, Poller::kWrite);
      if (writing_child) poller.watch(to_child, Poller::kWrite);
      if (reading_child) poller.watch(from_child, Poller::kRead);
      if (!child_done) poller.watch(done_fd, Poller::kRead);
      if (!reading_caller && !writing_caller && !writing_child && !reading_child && child_done)
        return;
      const int ready = poller.wait(child_done ? 10000 : -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return;  // the caller stopped reading after the child ended: give up
      const auto got_input = [&poller](int fd) {
        return poller.readable(fd) || poller.hung_up(fd);
      };
      const auto may_write = [&poller](int fd) {
        return poller.writable(fd) || poller.hung_up(fd);
      };
      if (!child_done && got_input(done_fd)) child_done = true;
      if (reading_child && got_input(from_child)) {
        ssize_t got = ::read(from_child, buf, sizeof buf);
        if (got > 0) {
          // With the caller gone the child's output is dropped, so it never blocks on it.
          const std::string_view bytes(buf, static_cast<std::size_t>(got));
          if (caller_open) towards_caller += telnet ? telnet_escape(bytes) : std::string(bytes);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          child_out_open = false;
        }
      }
      if (reading_caller && got_input(line_in)) {
        ssize_t got = ::read(line_in, buf, sizeof buf);
        if (got > 0) {
          const std::string_view bytes(buf, static_cast<std::size_t>(got));
          towards_child += telnet ? decoder.decode(bytes) : std::string(bytes);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          // The caller hung up: the child sees the end of its input and gives up.
          caller_open = false;
          towards_caller.clear();
        }
      }
      if (writing_child && may_write(to_child)) {
        if (!write_some(to_child, towards_child)) child_in_open = false;
      }
      if (writing_caller && may_write(line_out)) {
        if (!write_some(line_out, towards_caller)) {
          caller_open = false;
          towards_caller.clear();
        }
      }
      if (!caller_open && child_in_open && towards_child.empty()) {
        ::close(to_child);
        to_child = -1;
        child_in_open = false;
      }
    }
  }
};

int run_relayed(bool telnet, int line_in, int line_out, const std::vector<std::string>& argv,
                int err_fd) {
  int in_pipe[2], out_pipe[2], done_pipe[2];
  if (!make_pipe(in_pipe)) throw_errno("create pipe for", argv[0]);
  Fd child_in(in_pipe[0]), to_child(in_pipe[1]);
  if (!make_pipe(out_pipe)) throw_errno("create pipe for", argv[0]);
  Fd from_child(out_pipe[0]), child_out(out_pipe[1]);
  if (!make_pipe(done_pipe)) throw_errno("create pipe for", argv[0]);
  Fd done_read(done_pipe[0]), done_write(done_pipe[1]);
  set_nonblocking(to_child.get());
  set_nonblocking(from_child.get());

  // The relay owns the end towards the child: it closes it when the caller hangs up, so
  // the child sees the end of its input, and at the latest when it returns.
  Relay relay{telnet, line_in, line_out, to_child.release(), from_child.get(), done_read.get()};
  std::thread worker([&relay] { relay.run(); });
  int status = run_program(argv, ChildIo{child_in.get(), child_out.get(), err_fd});
  // With our copies of the child's ends closed, the relay sees the end of the child's output.
  child_in.reset();
  child_out.reset();
  done_write.reset();
  worker.join();
  return status;
}

}  // namespace

TransferMode transfer_mode() {
  std::string value = env_or("QUORVANE_TRANSFER", "lrzsz");
  if (value == "lrzsz" || value.empty()) return TransferMode::kLrzsz;
  if (value == "dsz") return TransferMode::kDsz;
  throw FatalError("QUORVANE_TRANSFER is \"" + value + "\"; it must be lrzsz or dsz");
}

std::string transfer_program_missing_text(const std::string& program) {
  if (program == "dsz")
    return "dsz is not on PATH: install a DSZ-compatible program as dsz, or set "
           "QUORVANE_TRANSFER=lrzsz";
  return program + " is not on PATH: install the Debian package lrzsz";
}

int port_number(double door_value) {
  const double r = round_half_even(door_value);
  if (!(r >= std::numeric_limits<int>::min() && r <= std::numeric_limits<int>::max())) return 0;
  return static_cast<int>(r);
}

std::string port_base_text(int port) {
  switch (port) {
    case 1:
      return "3f8";
    case 2:
      return "2f8";
    case 3:
      return "3e8";
    case 4:
      return "2e8";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(port) & 0xFFFFu);
      return text;
    }
  }
}

std::vector<std::string> transfer_arguments(TransferMode mode, char protocol, int port,
                                            std::string_view irq_text, const std::string& path) {
  // A path that begins with "-" would be read as an option.
  std::string file = (!path.empty() && path[0] == '-') ? "./" + path : path;
  if (mode == TransferMode::kLrzsz) {
    const char* program = protocol == 'X' ? "sx" : protocol == 'Y' ? "sb" : "sz";
    return {program, file};
  }
  std::string command = protocol == 'X' ? "sc" : protocol == 'Y' ? "sb" : "sz";
  return {"dsz", "portx", port_base_text(port) + "," + std::string(irq_text), command, file};
}

int run_transfer(Line* line, const std::vector<std::string>& argv) {
  if (line == nullptr) return run_program(argv);
  const int in_fd = line->input_fd();
  const int out_fd = line->output_fd();
  // The program's messages go to our standard error, unless that is the caller's line.
  Fd null_fd;
  int err_fd = -1;
  if (same_file(2, out_fd) || same_file(2, in_fd)) {
    null_fd.reset(open_null_for_writing());
    err_fd = null_fd.get();
  }
  SavedLineSettings settings(*line);
  const bool telnet = line->is_telnet();
  // On a pty the program's last bytes could be lost: lrzsz flushes its terminal's queues as
  // it ends, which on a pty throws away what the caller's side has not read yet (ZMODEM's
  // closing "OO"). Through the relay's pipes they are ours to deliver. A serial port has
  // sent everything by then and is handed over as it is.
  const bool relayed = telnet || is_pty(in_fd) || is_pty(out_fd);
  // The driver keeps the line non-blocking, which the transfer program must not see; the
  // relay wants it non-blocking.
  ScopedBlocking in_flags(in_fd, !relayed);
  std::optional<ScopedBlocking> out_flags;
  if (out_fd != in_fd) out_flags.emplace(out_fd, !relayed);
  if (relayed) return run_relayed(telnet, in_fd, out_fd, argv, err_fd);
  return run_program(argv, ChildIo{in_fd, out_fd, err_fd});
}

std::string TelnetRelayDecoder::decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kData:
        if (c == kIac)
          state_ = State::kIac;
        else
          out += ch;
        break;
      case State::kIac:
        if (c == kIac) {
          out += ch;
          state_ = State::kData;
        } else if (c == kSb) {
          state_ = State::kSub;
        } else if (c >= kWill && c <= kDont) {
          state_ = State::kOption;
        } else {
          state_ = State::kData;  // a two-byte command (NOP, GA, ...)
        }
        break;
      case State::kOption:
        state_ = State::kData;
        break;
      case State::kSub:
        if (c == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        state_ = (c == kSe) ? State::kData : State::kSub;
        break;
    }
  }
  return out;
}

}  // namespace quorvane
