/* An LD_PRELOAD shim for the failing-I/O tests: counts the program's writes, flushes and
 * renames of regular files and makes the N-th one fail, or kills the process just before it.
 *
 *   QUORVANE_FAULT_AT=N        the operation to act on (from 1); unset or 0 acts on none
 *   QUORVANE_FAULT_ERRNO=E     EIO (default) or ENOSPC
 *   QUORVANE_FAULT_MODE=M      fail (default): the call returns -1 with errno E;
 *                              stop: SIGKILL before the operation runs (the files as they
 *                              stand at that moment);
 *                              short: a write puts down half its bytes and returns that
 *                              count, and the next write to that descriptor fails with
 *                              errno E (a disk that fills up in the middle of a write)
 *   QUORVANE_FAULT_COUNT=PATH  the number of operations seen so far is kept in this file
 *   QUORVANE_FAULT_LOG=PATH    one line per operation: number, kind, file
 *
 * Writes to standard output and error, terminals, pipes and sockets are not counted, so the
 * program's screen and its error line always get through. Flushes of directories count as flushes.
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

static long fault_at = -1; /* -1: not read yet */
static long seen = 0;
static int fault_errno = EIO;
static int stop_mode = 0;
static int short_mode = 0;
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
enum { kProceed = 0, kFail = 1, kShort = 2 };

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
  return short_mode ? kShort : kFail;
}

static int count_fd_operation(const char* kind, int fd) {
  int saved = errno;
  if (fd == pending_fd && kind[0] != 'f') {
    pending_fd = -1;
    return kFail;
  }
  struct stat st;
  int counted = fd > 2 && fstat(fd, &st) == 0 &&
                (S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && kind[0] == 'f'));
  if (!counted) {
    errno = saved;
    return 0;
  }
  char name[4096];
  fd_name(fd, name, sizeof name);
  errno = saved;
  return count_operation(kind, name);
}

/* The next definition of a function (libc's); dlsym's object pointer copied into a
 * function pointer, the conversion ISO C leaves to POSIX. */
static void* next_symbol(const char* name) { return dlsym(RTLD_NEXT, name); }
#define NEXT(name) (*(__typeof__(&name)*)&(void* [1]){next_symbol(#name)}[0])

ssize_t write(int fd, const void* buf, size_t n) {
  const int act = count_fd_operation("write", fd);
  if (act == kShort && n > 1) {
    pending_fd = fd;
    return NEXT(write)(fd, buf, n / 2);
  }
  if (act != kProceed) {
    errno = fault_errno;
    return -1;
  }
  return NEXT(write)(fd, buf, n);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  if (count_fd_operation("writev", fd)) {
    errno = fault_errno;
    return -1;
  }
  return NEXT(writev)(fd, iov, count);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  const int act = count_fd_operation("pwrite", fd);
  if (act == kShort && n > 1) {
    pending_fd = fd;
    return NEXT(pwrite)(fd, buf, n / 2, offset);
  }
  if (act != kProceed) {
    errno = fault_errno;
    return -1;
  }
  return NEXT(pwrite)(fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) {
  const int act = count_fd_operation("pwrite", fd);
  if (act == kShort && n > 1) {
    pending_fd = fd;
    return NEXT(pwrite64)(fd, buf, n / 2, offset);
  }
  if (act != kProceed) {
    errno = fault_errno;
    return -1;
  }
  return NEXT(pwrite64)(fd, buf, n, offset);
}

int fsync(int fd) {
  if (count_fd_operation("fsync", fd)) {
    errno = fault_errno;
    return -1;
  }
  return NEXT(fsync)(fd);
}

int fdatasync(int fd) {
  if (count_fd_operation("fdatasync", fd)) {
    errno = fault_errno;
    return -1;
  }
  return NEXT(fdatasync)(fd);
}

int rename(const char* from, const char* to) {
  if (count_operation("rename", to)) {
    errno = fault_errno;
    return -1;
  }
  return NEXT(rename)(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (count_operation("rename", to)) {
    errno = fault_errno;
    return -1;
  }
  return NEXT(renameat)(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (count_operation("rename", to)) {
    errno = fault_errno;
    return -1;
  }
  return NEXT(renameat2)(from_dir, from, to_dir, to, flags);
}

/* A closed descriptor's number is used again for other files: the pending failure ends. */
int close(int fd) {
  if (fd == pending_fd) pending_fd = -1;
  return NEXT(close)(fd);
}
