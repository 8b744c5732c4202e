// What to put back when the process ends, in one place. A holder of something the process
// changed outside itself (a terminal's settings) registers how to undo it for as long as it
// holds it; the undo then runs however the process ends: at exit(), and on a signal that ends
// it (SIGTERM, SIGINT, SIGQUIT, SIGHUP, and the crashes SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT), newest first, after which the signal takes its course as it would have. A signal
// the process was started with ignored stays ignored.
#pragma once

namespace quorvane {

class UndoAtEnd {
 public:
  // `action(context)` must be async-signal-safe (a tcsetattr, an ioctl, a write).
  using Action = void (*)(const void* context);
  UndoAtEnd(Action action, const void* context);
  // Forgets the undo: the holder has put things back itself.
  ~UndoAtEnd();
  UndoAtEnd(const UndoAtEnd&) = delete;
  UndoAtEnd& operator=(const UndoAtEnd&) = delete;

 private:
  int slot_;
};

// While the caller's line is open: SIGHUP is the kernel's word that the line hung up, noted
// (hangup_noted()) rather than ending the program, and a write to a closed socket or pipe
// fails with EPIPE instead of raising SIGPIPE. One at a time.
class LineSignals {
 public:
  LineSignals();
  // SIGHUP and SIGPIPE as before; SIGHUP ignored from then on after keep_ignoring_hangup(),
  // since the kernel's SIGHUP for a hang-up may come after the line was closed, and must not
  // kill a call that is ending as a carrier loss does.
  ~LineSignals();
  LineSignals(const LineSignals&) = delete;
  LineSignals& operator=(const LineSignals&) = delete;

  static bool hangup_noted();
  void keep_ignoring_hangup() { keep_ignoring_hangup_ = true; }

 private:
  bool keep_ignoring_hangup_ = false;
};

}  // namespace quorvane
