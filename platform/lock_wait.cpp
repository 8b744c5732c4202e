#include "platform/lock_wait.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/machine.h"
#include "platform/system_calls.h"

namespace quorvane {

namespace {

using Clock = std::chrono::steady_clock;

// The signal of the wait's timer: one of the real-time signals, which nothing else here uses.
int tick_signal() { return SIGRTMIN + 3; }

void on_tick(int) {}  // only breaks the blocked call (EINTR)

bool install_tick_handler() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = on_tick;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the blocked fcntl returns with EINTR
    installed = os::sigaction(tick_signal(), &action, nullptr) == 0;
  });
  return installed;
}

timespec to_timespec(Clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// A timer that signals this thread first after `first`, then every tick until stopped; the
// repeat keeps a signal that came just before the blocking call began from leaving it
// blocked for good.
class TickTimer {
 public:
  TickTimer() {
    if (!install_tick_handler()) return;
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = tick_signal();
    event._sigev_un._tid = os::gettid();
    ok_ = os::timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
  }
  ~TickTimer() {
    if (ok_) os::timer_delete(timer_);
  }
  TickTimer(const TickTimer&) = delete;
  TickTimer& operator=(const TickTimer&) = delete;

  bool ok() const { return ok_; }
  void start(Clock::duration first) {
    itimerspec when{};
    when.it_value = to_timespec(std::max<Clock::duration>(first, std::chrono::microseconds(1)));
    when.it_interval = to_timespec(kLockWaitTick);
    os::timer_settime(timer_, 0, &when, nullptr);
  }
  void stop() {
    const itimerspec never{};
    os::timer_settime(timer_, 0, &never, nullptr);
  }

 private:
  timer_t timer_{};
  bool ok_ = false;
};

bool busy(int err) { return err == EAGAIN || err == EACCES; }

}  // namespace

LockTaken take_lock_range(int fd, const struct flock& range,
                          std::optional<Clock::time_point> deadline,
                          const std::function<void()>& between) {
  struct flock want = range;
  if (os::fcntl_lock(fd, F_OFD_SETLK, &want) == 0) return LockTaken::kHeld;
  if (!busy(errno) && errno != EINTR) return LockTaken::kFailed;
  if (!deadline && !between) {
    // Nothing to look at while waiting: the kernel's wait alone.
    for (;;) {
      want = range;
      if (os::fcntl_lock(fd, F_OFD_SETLKW, &want) == 0) return LockTaken::kHeld;
      if (errno != EINTR) return LockTaken::kFailed;
    }
  }
  // On a network or FUSE file system a blocked lock request is not broken by a signal:
  // GlusterFS's FUSE client passes each interruption on to its server, which then stops
  // answering (seen with 16 nodes on two machines). There the lock is tried without blocking,
  // at a pace from 1 ms to 20 ms.
  const bool shared = on_shared_file_system(fd);
  TickTimer timer;
  long pause_ns = 1'000'000;
  for (;;) {
    if (between) between();
    const auto now = Clock::now();
    if (deadline && now >= *deadline) {
      // One last try: the holder may have let go just now.
      want = range;
      if (os::fcntl_lock(fd, F_OFD_SETLK, &want) == 0) return LockTaken::kHeld;
      return busy(errno) || errno == EINTR ? LockTaken::kTimedOut : LockTaken::kFailed;
    }
    const Clock::duration first =
        deadline ? std::min<Clock::duration>(kLockWaitTick, *deadline - now) : kLockWaitTick;
    want = range;
    int result;
    int err;
    if (timer.ok() && !shared) {
      timer.start(first);
      result = os::fcntl_lock(fd, F_OFD_SETLKW, &want);
      err = errno;
      timer.stop();
    } else {
      // No timer to be had: a look at the lock at the same pace instead.
      result = os::fcntl_lock(fd, F_OFD_SETLK, &want);
      err = errno;
      if (result != 0 && busy(err)) {
        const timespec pause = to_timespec(
            shared ? std::min<Clock::duration>(first, std::chrono::nanoseconds(pause_ns)) : first);
        os::nanosleep(&pause, nullptr);
        pause_ns = std::min(pause_ns * 2, 20'000'000L);
        err = EINTR;
      }
    }
    if (result == 0) return LockTaken::kHeld;
    if (err != EINTR) {
      errno = err;
      return LockTaken::kFailed;
    }
  }
}

}  // namespace quorvane
