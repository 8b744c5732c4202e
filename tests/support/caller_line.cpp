#include "tests/support/caller_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/console.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace quorvane::e2e {

namespace {

constexpr int kLineFd = 3;  // where fd: and telnet: lines find the caller
constexpr unsigned char kIac = 255;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("caller line: " + what + ": " + std::strerror(errno));
}

// A short write drops the part that went out and loops for the rest: of 10 bytes with 4 taken, 6
// remain. A full non-blocking descriptor is polled in steps of 100 ms until it has room.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return;  // the far end is gone; the test sees that elsewhere
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool is_telnet_kind(LineKind kind) {
  return kind == LineKind::kTelnet || kind == LineKind::kTcpTelnet;
}
bool is_pty_kind(LineKind kind) {
  return kind == LineKind::kPtyDevice || kind == LineKind::kPtyFd || kind == LineKind::kStdio;
}

// The device matters to kPtyDevice alone: "/dev/pts/4" gives "tty:/dev/pts/4". The descriptor
// kinds name number 3, which start() must fill in the child.
std::string line_setting(LineKind kind, const std::string& device) {
  switch (kind) {
    case LineKind::kPtyDevice:
      return "tty:" + device;
    case LineKind::kPtyFd:
    case LineKind::kSocket:
    case LineKind::kTcp:
      return "fd:" + std::to_string(kLineFd);
    case LineKind::kTelnet:
    case LineKind::kTcpTelnet:
      return "telnet:" + std::to_string(kLineFd);
    case LineKind::kStdio:
      return "stdio";
  }
  return "";
}

}  // namespace

// Makes the line but no program: on return both ends are open and output_path_ names an empty
// file.
CallerLine::CallerLine(LineKind kind) : kind_(kind) {
  if (is_pty_kind(kind)) {
    char name[256];
    // The caller gets the master and the door the slave, whose path openpty writes into name.
    if (openpty(&caller_fd_, &door_fd_, name, nullptr, nullptr) != 0) fail("openpty");
    door_path_ = name;
  } else if (kind == LineKind::kTcp || kind == LineKind::kTcpTelnet) {
    // A connection to ourselves over the loopback: the door gets the accepted end.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so the kernel picks a free port; getsockname then puts the real one into
    // address for the connect below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fail("listen on the loopback");
    }
    caller_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel completes the connection into the listener's queue, so connect need not wait for
    // accept4 and one thread can make both calls in turn.
    if (caller_fd_ < 0 || connect(caller_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0)
      fail("connect over the loopback");
    door_fd_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (door_fd_ < 0) fail("accept");
  } else {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) fail("socketpair");
    door_fd_ = sv[0];
    caller_fd_ = sv[1];
  }
  // Neither end may reach a child under its original number: a stray copy of caller_fd_ in the
  // program would keep the line open after hang_up(). start() makes the copies meant to be
  // inherited.
  fcntl(caller_fd_, F_SETFD, FD_CLOEXEC);
  fcntl(door_fd_, F_SETFD, FD_CLOEXEC);
  char path[] = "/tmp/caller-line-output-XXXXXX";
  int out = mkstemp(path);
  if (out < 0) fail("mkstemp");
  ::close(out);
  output_path_ = path;
}

// The hang-up comes first to let the program end by itself; after three seconds it is killed, and
// the blocking reap leaves no zombie.
CallerLine::~CallerLine() {
  hang_up();
  if (pid_ > 0 && !wait_exit(3000)) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  if (keyboard_fd_ >= 0) ::close(keyboard_fd_);
  if (door_fd_ >= 0) ::close(door_fd_);
  ::unlink(output_path_.c_str());
}

namespace {

// The program's environment: this process's without its own QUORVANE_ settings and with the
// run's in place of inherited ones, the clock library preloaded when the run sets a time.
std::vector<std::string> program_environment(const DoorRun& run,
                                             const std::string& faketime_library) {
  std::vector<std::string> env;
  std::string preload, asan_options;
  auto given = [&run](std::string_view entry) {
    for (const std::string& e : run.env) {
      if (entry.starts_with(std::string_view(e).substr(0, e.find('=') + 1))) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // The test process's own settings stay out, and a setting of the run takes the place of
    // the inherited one.
    if (entry.starts_with("QUORVANE_") || given(entry)) continue;
    if (entry.starts_with("LD_PRELOAD="))
      preload = entry.substr(11);
    else if (entry.starts_with("ASAN_OPTIONS="))
      asan_options = entry.substr(13);
    else
      env.emplace_back(entry);
  }
  if (!run.when.empty() && !faketime_library.empty()) {
    preload = preload.empty() ? faketime_library : preload + ":" + faketime_library;
    env.push_back("FAKETIME=@" + run.when);
    env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    // A sanitized program accepts a library loaded ahead of its runtime only when told so.
    asan_options += std::string(asan_options.empty() ? "" : ":") + "verify_asan_link_order=0";
  }
  if (!preload.empty()) env.push_back("LD_PRELOAD=" + preload);
  if (!asan_options.empty()) env.push_back("ASAN_OPTIONS=" + asan_options);
  env.insert(env.end(), run.env.begin(), run.env.end());
  return env;
}

}  // namespace

void CallerLine::start(const DoorRun& run) {
  if (pid_ > 0) throw std::logic_error("caller line: already started");
  std::string program = run.program.empty() ? testing::program_path("vornaxil") : run.program;
  // The clock is faked by preloading libfaketime into the program itself: the faketime
  // program would stay in between as the parent, and take the line's SIGHUP in its place.
  const std::string faketime_library = testing::faketime_library();
  std::vector<std::string> argv;
  if (!run.when.empty() && faketime_library.empty()) argv = {"faketime", run.when};
  argv.push_back(program);
  argv.insert(argv.end(), run.args.begin(), run.args.end());

  std::vector<std::string> env = program_environment(run, faketime_library);
  bool line_given = false;
  for (const std::string& e : run.env) line_given |= e.starts_with("QUORVANE_LINE=");
  if (!line_given) env.push_back("QUORVANE_LINE=" + line_setting(kind_, door_path_));

  std::vector<char*> c_argv, c_env;
  for (std::string& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  for (std::string& e : env) c_env.push_back(e.data());
  c_env.push_back(nullptr);

  int keyboard[2] = {-1, -1};
  if (kind_ != LineKind::kStdio && pipe2(keyboard, O_CLOEXEC) != 0) fail("pipe");
  int output = ::open(output_path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (output < 0) fail("open " + output_path_);

  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    setsid();
    if (kind_ == LineKind::kStdio) {
      dup2(door_fd_, 0);
      dup2(door_fd_, 1);
      ioctl(0, TIOCSCTTY, 0);  // the line is the call's controlling terminal, as from a getty
    } else {
      dup2(keyboard[0], 0);
      dup2(output, 1);
    }
    dup2(output, 2);
    if (kind_ != LineKind::kPtyDevice && kind_ != LineKind::kStdio) {
      // The copy stays open across exec; dup2 onto itself would keep close-on-exec.
      if (door_fd_ == kLineFd)
        fcntl(kLineFd, F_SETFD, 0);
      else
        dup2(door_fd_, kLineFd);
    }
    if (chdir(run.dir.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);
    execvpe(c_argv[0], c_argv.data(), c_env.data());
    _exit(127);
  }
  pid_ = pid;
  status_ = -1;
  ::close(output);
  if (keyboard[0] >= 0) {
    ::close(keyboard[0]);
    keyboard_fd_ = keyboard[1];
  }
  if (!is_pty_kind(kind_)) {
    // The door's end lives on in the program alone, so closing ours is a hang-up.
    ::close(door_fd_);
    door_fd_ = -1;
  }
}

namespace {

// A lone 255 would begin a telnet command, so as data it goes out twice: 41 FF 42 becomes 41 FF FF
// 42.
std::string doubled_iac(std::string_view bytes) {
  std::string escaped;
  for (char c : bytes) {
    escaped.push_back(c);
    if (static_cast<unsigned char>(c) == kIac) escaped.push_back(c);
  }
  return escaped;
}

}  // namespace

void CallerLine::send(std::string_view keys) {
  send_raw(is_telnet_kind(kind_) ? doubled_iac(keys) : std::string(keys));
}

// One loop relays both ways: the receiver's output leaves through send(), and the line's bytes
// come back through take(). It ends when either side ends or nothing moves for 60 seconds. Closing
// sv[0] then gives the receiver end of file before waitpid waits for it.
int CallerLine::receive_file(char protocol, const std::string& dir, const std::string& name) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) fail("socketpair");
  const pid_t receiver = fork();
  if (receiver < 0) fail("fork");
  if (receiver == 0) {
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    testing::exec_receiver(dir, protocol, name);
  }
  ::close(sv[1]);
  pollfd fds[2] = {{caller_fd_, POLLIN, 0}, {sv[0], POLLIN, 0}};
  char buf[8192];
  for (;;) {
    if (::poll(fds, 2, 60000) <= 0) break;
    // Any event counts, hang-up and error included, so that the read meets the end and leaves the
    // loop.
    if (fds[1].revents) {
      const ssize_t n = ::read(sv[0], buf, sizeof buf);
      if (n <= 0) break;  // the receiver has ended
      send(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    if (fds[0].revents) {
      const ssize_t n = ::read(caller_fd_, buf, sizeof buf);
      if (n <= 0) break;
      const std::string data = take(buf, static_cast<std::size_t>(n));
      if (::write(sv[0], data.data(), data.size()) < 0) break;
    }
  }
  ::close(sv[0]);
  int status = 0;
  waitpid(receiver, &status, 0);
  return testing::exit_status(status);
}

// After hang_up() the bytes are dropped without an error.
void CallerLine::send_raw(std::string_view bytes) {
  if (caller_fd_ >= 0) write_all(caller_fd_, bytes);
}

void CallerLine::press_local(std::string_view keys) {
  if (keyboard_fd_ >= 0) write_all(keyboard_fd_, keys);
}

// The -1 turns later press_local() calls into no-ops and keeps the destructor from closing the
// descriptor again.
void CallerLine::close_local_keyboard() {
  if (keyboard_fd_ >= 0) ::close(keyboard_fd_);
  keyboard_fd_ = -1;
}

// telnet_partial_ is empty between commands and otherwise holds one begun by IAC. It outlives the
// call because a read can cut a command in two: after FF FD, a second read of 01 41 completes FF
// FD 01 and returns "A".
std::string CallerLine::take(const char* bytes, std::size_t n) {
  std::string data;
  if (!is_telnet_kind(kind_)) {
    data.assign(bytes, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (telnet_partial_.empty()) {
        if (c == kIac)
          telnet_partial_.push_back(static_cast<char>(c));
        else
          data.push_back(static_cast<char>(c));
        continue;
      }
      telnet_partial_.push_back(static_cast<char>(c));
      const std::string& p = telnet_partial_;
      unsigned char second = static_cast<unsigned char>(p[1]);
      bool done = false;
      // A doubled IAC is one data byte of 255, not a command, so it is not recorded in
      // telnet_commands_.
      if (second == kIac) {
        data.push_back(static_cast<char>(kIac));
        telnet_partial_.clear();
        continue;
      }
      // WILL, WONT, DO and DONT carry one option byte, three bytes in all; the commands left to
      // the last branch are complete at two.
      if (second >= 251 && second <= 254) {
        done = p.size() == 3;
      } else if (second == kSb) {
        done = p.size() >= 4 && static_cast<unsigned char>(p[p.size() - 1]) == kSe &&
               static_cast<unsigned char>(p[p.size() - 2]) == kIac;
      } else {
        done = true;
      }
      if (done) {
        telnet_commands_.push_back(p);
        telnet_partial_.clear();
      }
    }
  }
  // received_ keeps the door's own bytes, while the emulator reads UTF-8 and gets a translated
  // copy. Code page 437 has one byte per character, so a read may end anywhere without splitting
  // one.
  received_ += data;
  std::string shown = cp437_to_utf8(data, false);
  screen_.feed(shown);
  return data;
}

// The time-out covers the wait for the first bytes only; after that the loop takes what is ready
// without waiting, so pump(50) returns early once something has come.
void CallerLine::pump(int timeout_ms) {
  if (caller_fd_ < 0) return;
  char buffer[4096];
  pollfd p{caller_fd_, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms);
  while (r > 0 && (p.revents & POLLIN)) {
    ssize_t n = ::read(caller_fd_, buffer, sizeof buffer);
    if (n <= 0) return;  // the program is gone (EIO on a pty without a door side)
    take(buffer, static_cast<std::size_t>(n));
    r = ::poll(&p, 1, 0);
  }
}

// The screen is checked before reading, so text already there succeeds at once. A match must lie
// within one row, and blanks at the end of a row are gone before the search.
bool CallerLine::wait_for_text(std::string_view text, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (int r = 1; r <= testing::kTerminalRows; ++r) {
      if (row(r).find(text) != std::string::npos) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pump(static_cast<int>(std::min<long long>(left.count(), 50)));
  }
}

// Searches everything received since construction, so bytes from an earlier step match too, and a
// match may span several reads.
bool CallerLine::wait_for_bytes(std::string_view bytes, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (received_.find(bytes) != std::string::npos) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pump(static_cast<int>(std::min<long long>(left.count(), 50)));
  }
}

// pump() returns early when data comes, so the loop goes round with the time left until the full
// period has passed.
void CallerLine::settle(int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pump(static_cast<int>(left.count()));
  }
}

ScreenCell CallerLine::cell(int row, int column) const { return screen_.cell(row, column); }
std::string CallerLine::row(int n) const { return screen_.row(n); }
std::string CallerLine::screen() const { return screen_.screen(); }
int CallerLine::cursor_row() const { return screen_.cursor_row(); }
int CallerLine::cursor_column() const { return screen_.cursor_column(); }

void CallerLine::hang_up() {
  if (caller_fd_ < 0) return;
  // Takes in what has already arrived, which would be lost to received_ and the screen once the
  // descriptor is closed.
  pump(0);
  ::close(caller_fd_);
  caller_fd_ = -1;
}

void CallerLine::send_signal(int sig) {
  // The guard matters: kill() with -1 would signal every process this user may signal.
  if (pid_ > 0) kill(pid_, sig);
}

// With WNOHANG waitpid returns 0 while the program runs, and nothing changes. Once it is collected
// pid_ is cleared, since the system may give the number to another process.
void CallerLine::reap(bool block) {
  if (pid_ <= 0) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  status_ = testing::exit_status(status);
  pid_ = -1;
}

bool CallerLine::running() {
  reap(false);
  return pid_ > 0;
}

// Reading while waiting is needed: a program blocked on a full line would never reach its end.
// After hang_up() there is nothing to read, so the loop just sleeps 20 ms a turn.
bool CallerLine::wait_exit(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (caller_fd_ >= 0)
      pump(20);
    else
      ::poll(nullptr, 0, 20);
  }
  pump(50);  // what the program wrote just before it ended
  return true;
}

// Reads the file from its start on each call, so it also works while the program runs and gives
// the text so far.
std::string CallerLine::local_output() const {
  std::string text;
  int fd = ::open(output_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace quorvane::e2e
