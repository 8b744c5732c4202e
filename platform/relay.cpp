#include "platform/relay.h"

#include <signal.h>

#include <cerrno>
#include <thread>

#include "platform/descriptors.h"
#include "platform/error.h"
#include "platform/poller.h"
#include "platform/process.h"
#include "platform/system_calls.h"

namespace quorvane {

namespace {

// Writes what it can of `buf` to a non-blocking descriptor; false when the far end is gone.
bool write_some(int fd, std::string& buf) {
  ssize_t n = os::write(fd, buf.data(), buf.size());
  if (n > 0) {
    buf.erase(0, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// The relay between the caller's line and the program's pipes. It runs on its own thread while
// run_program waits for the child, and ends once the child is gone (`done_fd` readable) and
// everything the child wrote has gone to the caller.
struct Relay {
  const RelayedLine& line;
  int line_in, line_out;  // the caller's line (non-blocking while relaying)
  int to_child;           // write end of the child's standard input (non-blocking)
  int from_child;         // read end of the child's standard output (non-blocking)
  int done_fd;            // readable once the child has ended

  void run() {
    run_loop();
    if (to_child >= 0) os::close(to_child);
    to_child = -1;
  }

  void run_loop() {
    // A write to a closed pipe or socket must come back as EPIPE on this thread.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    os::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    constexpr std::size_t kHigh = 1 << 16;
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
        ssize_t got = os::read(from_child, buf, sizeof buf);
        if (got > 0) {
          // With the caller gone the child's output is dropped, so it never blocks on it.
          const std::string_view bytes(buf, static_cast<std::size_t>(got));
          if (caller_open)
            towards_caller += line.to_caller ? line.to_caller(bytes) : std::string(bytes);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          child_out_open = false;
        }
      }
      if (reading_caller && got_input(line_in)) {
        ssize_t got = os::read(line_in, buf, sizeof buf);
        if (got > 0) {
          const std::string_view bytes(buf, static_cast<std::size_t>(got));
          towards_child += line.from_caller ? line.from_caller(bytes) : std::string(bytes);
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
        os::close(to_child);
        to_child = -1;
        child_in_open = false;
      }
    }
  }
};

}  // namespace

int run_relayed(const RelayedLine& line, const std::vector<std::string>& argv, int err_fd) {
  int in_pipe[2], out_pipe[2], done_pipe[2];
  if (!make_pipe(in_pipe)) throw_errno("create pipe for", argv[0]);
  UniqueFd child_in(in_pipe[0]), to_child(in_pipe[1]);
  if (!make_pipe(out_pipe)) throw_errno("create pipe for", argv[0]);
  UniqueFd from_child(out_pipe[0]), child_out(out_pipe[1]);
  if (!make_pipe(done_pipe)) throw_errno("create pipe for", argv[0]);
  UniqueFd done_read(done_pipe[0]), done_write(done_pipe[1]);
  set_nonblocking(to_child.get());
  set_nonblocking(from_child.get());

  // The relay owns the end towards the child: it closes it when the caller hangs up, so
  // the child sees the end of its input, and at the latest when it returns.
  Relay relay{line, line.in_fd, line.out_fd, to_child.release(), from_child.get(), done_read.get()};
  std::thread worker([&relay] { relay.run(); });
  int status = run_program(argv, ChildIo{child_in.get(), child_out.get(), err_fd});
  // With our copies of the child's ends closed, the relay sees the end of the child's output.
  child_in.reset();
  child_out.reset();
  done_write.reset();
  worker.join();
  return status;
}

}  // namespace quorvane
