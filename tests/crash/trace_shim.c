/* An LD_PRELOAD shim for the crash-state test: records every change a program makes to
 * regular files and directories, with the data written, so that the test can rebuild each
 * state a power cut could leave on disk.
 *
 *   QUORVANE_TRACE=PATH  one line per operation, fields separated by tabs:
 *     create PATH INODE            a file was created (empty)
 *     write  PATH INODE OFFSET HEX  bytes written at OFFSET
 *     trunc  PATH INODE LENGTH
 *     fsync  PATH INODE            a file's data flushed (fdatasync counts too)
 *     dsync  PATH                  a directory flushed
 *     rename FROM TO INODE
 *     link   FROM TO INODE
 *     unlink PATH INODE
 * Paths are absolute. Standard input, output and error, terminals, pipes and sockets are
 * not recorded. The calls it watches are those of platform/system_call_list.h that change a
 * file.
 */
#define _GNU_SOURCE 1
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/system_call_list.h"

/* Starts at -2, meaning the environment has not been looked at yet; tracing() then settles it at
   -1 for off or at an open descriptor. The wrappers share this one descriptor through emit(). */
static int trace_fd = -2;

/* RTLD_NEXT skips this library and finds the following definition in load order, so a wrapper
   reaches the real function instead of calling itself. */
static void* next_symbol(const char* name) { return dlsym(RTLD_NEXT, name); }
/* Gives the looked-up address the type of the named function by rereading a one-element array
   through a pointer, because ISO C does not define a direct cast from void* to a function pointer.
   The lookup runs again at each use. */
#define NEXT(name) (*(__typeof__(&name)*)&(void* [1]){next_symbol(#name)}[0])

static int tracing(void) {
  if (trace_fd == -2) {
    const char* path = getenv("QUORVANE_TRACE");
    /* A raw system call is needed: the openat() below would call record_open(), which calls
       tracing() while trace_fd is still -2, and so recurse without end. If the open fails, -1 is
       stored and tracing stays off with no retry. O_APPEND keeps what the trace already holds. */
    trace_fd = path ? (int)syscall(SYS_openat, AT_FDCWD, path,
                                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)
                    : -1;
  }
  return trace_fd >= 0;
}

/* Bypasses the write() wrapper so that trace output is not itself traced. Partial writes are
   continued; an error or a zero result drops the rest of the text silently. */
static void emit(const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = syscall(SYS_write, trace_fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= (size_t)w;
  }
}

static void emit_line(const char* fmt, ...) {
  char line[33000];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  /* vsnprintf returns the length it wanted, not what fitted, so the count is capped at 32999 to
     keep emit() inside the buffer. */
  if (n > 0) emit(line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
}

/* Joins text only: with working directory /tmp/x, "a" becomes /tmp/x/a and "../a" becomes
   /tmp/x/../a. Symbolic links are not resolved, unlike in fd_path(). */
static void absolute(const char* path, char* out, size_t size) {
  if (path[0] == '/') {
    snprintf(out, size, "%s", path);
    return;
  }
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  snprintf(out, size, "%s/%s", cwd, path);
}

/* Asks the kernel for the name behind a descriptor, which works however the file was opened.
   readlink adds no terminator, hence the byte held back; a failure gives an empty string. */
static void fd_path(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

/* 1 regular file, 2 directory, 0 neither. */
static int fd_kind(int fd, struct stat* st) {
  if (fd <= 2 || fstat(fd, st) != 0) return 0;
  return S_ISREG(st->st_mode) ? 1 : S_ISDIR(st->st_mode) ? 2 : 0;
}

/* Uses lstat because rename and unlink act on a symbolic link itself, not on its target. Returns 0
   if the lookup fails. */
static unsigned long long path_inode(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 ? (unsigned long long)st.st_ino : 0;
}

/* Callers pass the count the real call returned, so a short write is recorded at its true length. */
static void record_write(int fd, const void* buf, size_t n, off_t offset) {
  struct stat st;
  if (!tracing() || fd_kind(fd, &st) != 1) return;
  char path[4096];
  fd_path(fd, path, sizeof path);
  int saved = errno;
  emit_line("write\t%s\t%llu\t%lld\t", path, (unsigned long long)st.st_ino, (long long)offset);
  static const char digits[] = "0123456789abcdef";
  const unsigned char* p = (const unsigned char*)buf;
  char chunk[512];
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    chunk[k++] = digits[p[i] >> 4];
    chunk[k++] = digits[p[i] & 15];
    /* Digits go in pairs and 512 is even, so the buffer fills exactly, and after the loop at most
       510 are left, with room for the newline. A 300-byte write makes 600 digits: one chunk of
       512, then 88 and the newline. */
    if (k == sizeof chunk) {
      emit(chunk, k);
      k = 0;
    }
  }
  chunk[k++] = '\n';
  emit(chunk, k);
  errno = saved;
}

/* Where a write() at the descriptor's position lands. */
static off_t position_of(int fd) {
  int flags = fcntl(fd, F_GETFL);
  /* In append mode the kernel ignores the current position and writes at the end of the file, so
     the size is the offset. */
  if (flags >= 0 && (flags & O_APPEND)) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : 0;
  }
  return lseek(fd, 0, SEEK_CUR);
}

static void record_open(const char* path, int flags, int fd, int existed) {
  /* Only a successful open that made a new file counts; callers pass existed as 1 when O_CREAT is
     absent. */
  if (fd < 0 || !tracing() || !(flags & O_CREAT) || existed) return;
  struct stat st;
  if (fd_kind(fd, &st) != 1) return;
  char abs[4096];
  fd_path(fd, abs, sizeof abs);
  (void)path;
  emit_line("create\t%s\t%llu\n", abs, (unsigned long long)st.st_ino);
}

/* Follows symbolic links, so a dangling link counts as absent: opening it with O_CREAT creates the
   target. */
static int exists_at(int dir, const char* path) {
  struct stat st;
  return fstatat(dir, path, &st, 0) == 0;
}

/* Runs after success, so length is the file's new size, whether it shrank or grew. */
static void record_truncate(int fd, off_t length) {
  struct stat st;
  if (!tracing() || fd_kind(fd, &st) != 1) return;
  char path[4096];
  fd_path(fd, path, sizeof path);
  emit_line("trunc\t%s\t%llu\t%lld\n", path, (unsigned long long)st.st_ino, (long long)length);
}

/* Called only once the real flush has succeeded, so a failed one never appears in the trace as
   durable. */
static void record_sync(int fd) {
  struct stat st;
  if (!tracing()) return;
  int kind = fd_kind(fd, &st);
  if (kind == 0) return;
  char path[4096];
  fd_path(fd, path, sizeof path);
  if (kind == 1)
    emit_line("fsync\t%s\t%llu\n", path, (unsigned long long)st.st_ino);
  else
    emit_line("dsync\t%s\n", path);
}

static void record_two(const char* kind, const char* from, const char* to,
                       unsigned long long inode) {
  char a[8200], b[8200];
  absolute(from, a, sizeof a);
  absolute(to, b, sizeof b);
  emit_line("%s\t%s\t%s\t%llu\n", kind, a, b, inode);
}

static void record_unlink(const char* path, unsigned long long inode) {
  char a[16500];
  absolute(path, a, sizeof a);
  emit_line("unlink\t%s\t%llu\n", a, inode);
}

/* The full path of `path` relative to the directory `dir` (AT_FDCWD: the current one). */
static void path_at(int dir, const char* path, char* out, size_t size) {
  if (path[0] != '/' && dir != AT_FDCWD) {
    char d[4096];
    fd_path(dir, d, sizeof d);
    snprintf(out, size, "%s/%s", d, path);
  } else {
    snprintf(out, size, "%s", path);
  }
}

/* What the shim records for each effect of platform/system_call_list.h, by the parameter
 * names that list gives: every call the programs make that changes a file. */
#define TRACE_NONE(ret, name, params, args)
#define TRACE_CLOSE(ret, name, params, args)
#define TRACE_OPEN(ret, name, params, args)                          \
  int name(const char* path, int flags, ...) {                       \
    va_list ap;                                                      \
    va_start(ap, flags);                                             \
    mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(ap, int) : 0;   \
    va_end(ap);                                                      \
    int existed = (flags & O_CREAT) ? exists_at(AT_FDCWD, path) : 1; \
    int fd = NEXT(name)(path, flags, mode);                          \
    record_open(path, flags, fd, existed);                           \
    return fd;                                                       \
  }
#define TRACE_OPEN_AT(ret, name, params, args)                     \
  int name(int dir, const char* path, int flags, ...) {            \
    va_list ap;                                                    \
    va_start(ap, flags);                                           \
    mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(ap, int) : 0; \
    va_end(ap);                                                    \
    int existed = (flags & O_CREAT) ? exists_at(dir, path) : 1;    \
    int fd = NEXT(name)(dir, path, flags, mode);                   \
    record_open(path, flags, fd, existed);                         \
    return fd;                                                     \
  }
#define TRACE_WRITE(ret, name, params, args)         \
  ret name params {                                  \
    off_t at = tracing() ? position_of(fd) : 0;      \
    ssize_t w = NEXT(name) args;                     \
    if (w > 0) record_write(fd, buf, (size_t)w, at); \
    return w;                                        \
  }
#define TRACE_WRITE_AT(ret, name, params, args)          \
  ret name params {                                      \
    ssize_t w = NEXT(name) args;                         \
    if (w > 0) record_write(fd, buf, (size_t)w, offset); \
    return w;                                            \
  }
#define TRACE_WRITEV(ret, name, params, args)                                      \
  ret name params {                                                                \
    off_t at = tracing() ? position_of(fd) : 0;                                    \
    ssize_t w = NEXT(name) args;                                                   \
    ssize_t left = w;                                                              \
    for (int i = 0; i < count && left > 0; ++i) {                                  \
      size_t part = iov[i].iov_len < (size_t)left ? iov[i].iov_len : (size_t)left; \
      record_write(fd, iov[i].iov_base, part, at);                                 \
      at += (off_t)part;                                                           \
      left -= (ssize_t)part;                                                       \
    }                                                                              \
    return w;                                                                      \
  }
#define TRACE_SYNC(ret, name, params, args) \
  ret name params {                         \
    int rc = NEXT(name) args;               \
    if (rc == 0) record_sync(fd);           \
    return rc;                              \
  }
#define TRACE_TRUNCATE(ret, name, params, args) \
  ret name params {                             \
    int rc = NEXT(name) args;                   \
    if (rc == 0) record_truncate(fd, length);   \
    return rc;                                  \
  }
#define TRACE_RENAME(ret, name, params, args)                        \
  ret name params {                                                  \
    unsigned long long inode = tracing() ? path_inode(from) : 0;     \
    int rc = NEXT(name) args;                                        \
    if (rc == 0 && tracing()) record_two("rename", from, to, inode); \
    return rc;                                                       \
  }
#define TRACE_LINK(ret, name, params, args)                                 \
  ret name params {                                                         \
    int rc = NEXT(name) args;                                               \
    if (rc == 0 && tracing()) record_two("link", from, to, path_inode(to)); \
    return rc;                                                              \
  }
#define TRACE_UNLINK(ret, name, params, args)                    \
  ret name params {                                              \
    unsigned long long inode = tracing() ? path_inode(path) : 0; \
    int rc = NEXT(name) args;                                    \
    if (rc == 0 && tracing()) record_unlink(path, inode);        \
    return rc;                                                   \
  }
#define TRACE_UNLINK_AT(ret, name, params, args)                                     \
  ret name params {                                                                  \
    unsigned long long inode = 0;                                                    \
    char full[8200];                                                                 \
    full[0] = '\0';                                                                  \
    if (tracing()) {                                                                 \
      struct stat st;                                                                \
      if (fstatat(dir, path, &st, AT_SYMLINK_NOFOLLOW) == 0)                         \
        inode = (unsigned long long)st.st_ino;                                       \
      path_at(dir, path, full, sizeof full);                                         \
    }                                                                                \
    int rc = NEXT(name) args;                                                        \
    if (rc == 0 && tracing() && !(flags & AT_REMOVEDIR)) record_unlink(full, inode); \
    return rc;                                                                       \
  }

#define TRACE_CALL(ret, name, real, params, args, effect) TRACE_##effect(ret, real, params, args)
QUORVANE_SYSTEM_CALLS(TRACE_CALL)
QUORVANE_SYSTEM_CALL_ALIASES(TRACE_CALL)
