/* An LD_PRELOAD shim for the failing-I/O tests: counts the program's changes to files (writes,
 * flushes, truncations, renames, links, removals) and makes the N-th one fail, or kills the
 * process just before it.
 *
 *   QUORVANE_FAULT_AT=N        the operation to act on (from 1); unset or 0 acts on none
 *   QUORVANE_FAULT_ERRNO=E     EIO (default) or ENOSPC
 *   QUORVANE_FAULT_MODE=M      fail (default): the call returns -1 with errno E;
 *                              stop: SIGKILL before the operation runs (the files as they
 *                              stand at that moment);
 *                              short: a write puts down half its bytes and returns that
 *                              count, and the next write to that descriptor fails with
 *                              errno E (a disk that fills up in the middle of a write);
 *                              tear: a write puts down half its bytes, then SIGKILL (a
 *                              kill that lands between the pages of a large write)
 *   QUORVANE_FAULT_COUNT=PATH  the number of operations seen so far is kept in this file
 *   QUORVANE_FAULT_LOG=PATH    one line per operation: number, kind, file
 *
 * Writes to standard output and error, terminals, pipes, sockets and files under /dev (the clock
 * shim's shared memory) are not counted, so the
 * program's screen and its error line always get through. Flushes of directories count as flushes.
 * The calls it watches are those of platform/system_call_list.h that change a file: writes,
 * flushes, truncations, renames, links and removals.
 */
#define _GNU_SOURCE 1
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/system_call_list.h"

static long fault_at = -1; /* -1: not read yet */
static long seen = 0;
static int fault_errno = EIO;
static int stop_mode = 0;
static int short_mode = 0;
static int tear_mode = 0;
static int pending_fd = -1; /* short mode: the next write to this descriptor fails */
static int count_fd = -1;
static int log_fd = -1;

static void read_settings(void) {
  if (fault_at >= 0) return;
  const char* at = getenv("QUORVANE_FAULT_AT");
  fault_at = at ? atol(at) : 0;
  const char* e = getenv("QUORVANE_FAULT_ERRNO");
  if (e && strcmp(e, "ENOSPC") == 0) fault_errno = ENOSPC;
  const char* m = getenv("QUORVANE_FAULT_MODE");
  stop_mode = m && strcmp(m, "stop") == 0;
  short_mode = m && strcmp(m, "short") == 0;
  tear_mode = m && strcmp(m, "tear") == 0;
  const char* c = getenv("QUORVANE_FAULT_COUNT");
  if (c) count_fd = (int)syscall(SYS_openat, AT_FDCWD, c, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  const char* l = getenv("QUORVANE_FAULT_LOG");
  if (l)
    log_fd = (int)syscall(SYS_openat, AT_FDCWD, l, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

static void fd_name(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

/* What to do with an operation. */
enum { kProceed = 0, kFail = 1, kShort = 2, kTear = 3 };

/* Counts one operation and says what to do with it. */
static int count_operation(const char* kind, const char* name) {
  int saved = errno;
  read_settings();
  ++seen;
  if (count_fd >= 0) {
    char text[32];
    int len = snprintf(text, sizeof text, "%ld\n", seen);
    syscall(SYS_pwrite64, count_fd, text, (size_t)len, (off_t)0);
    syscall(SYS_ftruncate, count_fd, (off_t)len);
  }
  if (log_fd >= 0) {
    char line[4200];
    int len = snprintf(line, sizeof line, "%ld %s %s\n", seen, kind, name);
    if (len > 0)
      syscall(SYS_write, log_fd, line,
              (size_t)(len < (int)sizeof line ? len : (int)sizeof line - 1));
  }
  errno = saved;
  if (seen != fault_at) return kProceed;
  if (stop_mode) {
    kill(getpid(), SIGKILL);
    for (;;) pause();
  }
  return short_mode ? kShort : tear_mode ? kTear : kFail;
}

/* Counts an operation on a descriptor: only regular files, and for a flush directories too.
 * A descriptor a short write left pending fails its next write. */
static int count_fd_operation(const char* kind, int fd, int is_write, int is_flush) {
  int saved = errno;
  if (is_write && fd == pending_fd) {
    pending_fd = -1;
    return kFail;
  }
  struct stat st;
  int counted =
      fd > 2 && fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && is_flush));
  if (!counted) {
    errno = saved;
    return 0;
  }
  char name[4096];
  fd_name(fd, name, sizeof name);
  errno = saved;
  /* Shared memory and the like are another library's (the clock shim's), not the program's. */
  if (strncmp(name, "/dev/", 5) == 0) return 0;
  return count_operation(kind, name);
}

/* The next definition of a function (libc's); dlsym's object pointer copied into a
 * function pointer, the conversion ISO C leaves to POSIX. */
static void* next_symbol(const char* name) { return dlsym(RTLD_NEXT, name); }
#define NEXT(name) (*(__typeof__(&name)*)&(void* [1]){next_symbol(#name)}[0])

#define FAIL_CALL()      \
  do {                   \
    errno = fault_errno; \
    return -1;           \
  } while (0)

/* What the shim does for each effect of platform/system_call_list.h, by the parameter names
 * that list gives: every call the programs make that changes a file can fail. */
#define FAULT_NONE(ret, name, params, args)
#define FAULT_OPEN(ret, name, params, args)
#define FAULT_OPEN_AT(ret, name, params, args)
/* A write: in short mode half its bytes (`half`: the arguments for that), then a failure;
 * in tear mode half its bytes, then the kill. */
#define FAULT_WRITE_HALF(ret, name, params, args, half)  \
  ret name params {                                      \
    const int act = count_fd_operation(#name, fd, 1, 0); \
    if (act == kShort && n > 1) {                        \
      pending_fd = fd;                                   \
      return NEXT(name) half;                            \
    }                                                    \
    if (act == kTear) {                                  \
      (void)NEXT(name) half;                             \
      kill(getpid(), SIGKILL);                           \
      for (;;) pause();                                  \
    }                                                    \
    if (act != kProceed) FAIL_CALL();                    \
    return NEXT(name) args;                              \
  }
#define FAULT_WRITE(ret, name, params, args) \
  FAULT_WRITE_HALF(ret, name, params, args, (fd, buf, n / 2))
#define FAULT_WRITE_AT(ret, name, params, args) \
  FAULT_WRITE_HALF(ret, name, params, args, (fd, buf, n / 2, offset))
/* A call on a descriptor that counts: a write (`write`), a flush (`flush`) or neither. */
#define FAULT_ON_FD(ret, name, params, args, write, flush)        \
  ret name params {                                               \
    if (count_fd_operation(#name, fd, write, flush)) FAIL_CALL(); \
    return NEXT(name) args;                                       \
  }
#define FAULT_WRITEV(ret, name, params, args) FAULT_ON_FD(ret, name, params, args, 1, 0)
#define FAULT_SYNC(ret, name, params, args) FAULT_ON_FD(ret, name, params, args, 0, 1)
#define FAULT_TRUNCATE(ret, name, params, args) FAULT_ON_FD(ret, name, params, args, 0, 0)
/* A call on a name: `subject` is the name logged. */
#define FAULT_ON_NAME(ret, name, params, args, subject) \
  ret name params {                                     \
    if (count_operation(#name, subject)) FAIL_CALL();   \
    return NEXT(name) args;                             \
  }
#define FAULT_RENAME(ret, name, params, args) FAULT_ON_NAME(ret, name, params, args, to)
#define FAULT_LINK FAULT_RENAME
#define FAULT_UNLINK(ret, name, params, args) FAULT_ON_NAME(ret, name, params, args, path)
#define FAULT_UNLINK_AT FAULT_UNLINK
/* A closed descriptor's number is used again for other files: the pending failure ends. */
#define FAULT_CLOSE(ret, name, params, args) \
  ret name params {                          \
    if (fd == pending_fd) pending_fd = -1;   \
    return NEXT(name) args;                  \
  }

#define FAULT_CALL(ret, name, real, params, args, effect) FAULT_##effect(ret, real, params, args)
QUORVANE_SYSTEM_CALLS(FAULT_CALL)
QUORVANE_SYSTEM_CALL_ALIASES(FAULT_CALL)
