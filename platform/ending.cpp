#include "platform/ending.h"

#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/system_calls.h"

namespace quorvane {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGSEGV,
                                  SIGBUS,  SIGFPE, SIGILL,  SIGABRT};
constexpr int kSlots = 16;

// The undos, a stack: a new one goes on top, a freed slot is taken off once nothing above it
// is used, so the newest is always the highest slot in use.
struct Undo {
  UndoAtEnd::Action action = nullptr;
  const void* context = nullptr;
};
Undo g_undos[kSlots];
volatile std::sig_atomic_t g_used[kSlots] = {};
volatile std::sig_atomic_t g_top = 0;
bool g_at_exit_registered = false;

volatile std::sig_atomic_t g_line_open = 0;
volatile std::sig_atomic_t g_hangup = 0;
bool g_hangup_ignored_for_good = false;

// The action each signal had before this module changed it.
struct Before {
  bool held = false;
  struct sigaction action {};
};
Before g_before[NSIG];

void run_undos() {
  for (int i = g_top - 1; i >= 0; --i) {
    if (g_used[i] && g_undos[i].action != nullptr) g_undos[i].action(g_undos[i].context);
  }
}

void at_exit() { run_undos(); }

void on_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (sig == SIGHUP && g_line_open) {
    g_hangup = 1;
    errno = saved_errno;
    return;
  }
  run_undos();
  // The signal takes its course as before. A fault raised by the processor comes again when
  // the instruction is retried, now to the old action; any other signal is raised again,
  // delivered once this handler returns.
  os::sigaction(sig, &g_before[sig].action, nullptr);
  const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
  if (!(fault && info != nullptr && info->si_code > 0)) os::raise(sig);
  errno = saved_errno;
}

enum class Want { kBefore, kOurs, kIgnore };

bool ignored_before(int sig) {
  if (g_before[sig].held) return g_before[sig].action.sa_handler == SIG_IGN;
  struct sigaction now {};
  return os::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

Want wanted(int sig) {
  if (sig == SIGPIPE) return g_line_open ? Want::kIgnore : Want::kBefore;
  if (sig == SIGHUP) {
    if (g_line_open) return Want::kOurs;
    if (g_hangup_ignored_for_good) return Want::kIgnore;
  }
  if (g_top > 0 && !ignored_before(sig)) return Want::kOurs;
  return Want::kBefore;
}

void apply(int sig) {
  const Want want = wanted(sig);
  Before& before = g_before[sig];
  if (want == Want::kBefore) {
    if (before.held) os::sigaction(sig, &before.action, nullptr);
    before.held = false;
    return;
  }
  if (!before.held) {
    os::sigaction(sig, nullptr, &before.action);
    before.held = true;
  }
  struct sigaction action {};
  if (want == Want::kIgnore) {
    action.sa_handler = SIG_IGN;
  } else {
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO;
  }
  sigemptyset(&action.sa_mask);
  for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
  os::sigaction(sig, &action, nullptr);
}

void apply_all() {
  for (int sig : kEndingSignals) apply(sig);
  apply(SIGPIPE);
}

}  // namespace

UndoAtEnd::UndoAtEnd(Action action, const void* context) : slot_(-1) {
  if (g_top >= kSlots) return;  // more holders than a program has; never reached
  if (!g_at_exit_registered) {
    std::atexit(at_exit);
    g_at_exit_registered = true;
  }
  slot_ = g_top;
  g_undos[slot_] = Undo{action, context};
  g_used[slot_] = 1;
  g_top = slot_ + 1;
  if (slot_ == 0) apply_all();
}

UndoAtEnd::~UndoAtEnd() {
  if (slot_ < 0) return;
  g_used[slot_] = 0;
  while (g_top > 0 && !g_used[g_top - 1]) g_top = g_top - 1;
  if (g_top == 0) apply_all();
}

LineSignals::LineSignals() {
  g_hangup = 0;
  g_line_open = 1;
  apply(SIGHUP);
  apply(SIGPIPE);
}

LineSignals::~LineSignals() {
  g_line_open = 0;
  if (keep_ignoring_hangup_) g_hangup_ignored_for_good = true;
  apply(SIGHUP);
  apply(SIGPIPE);
}

bool LineSignals::hangup_noted() { return g_hangup != 0; }

}  // namespace quorvane
