/* Every system call the programs make, in one list: platform/system_calls.h makes of it the
 * table the code calls through (and tests replace), and the preloaded test shims make of it
 * the calls they watch, so neither can miss one. C as well as C++: the shims are C.
 *
 *   X(return type, name, C library function, (parameters), (arguments), effect)
 *
 * The effect says what a call does to files, for the shims: NONE (nothing they watch),
 * OPEN / OPEN_AT (may create a file), WRITE / WRITE_AT (bytes written; parameters named
 * fd, buf, n and offset), WRITEV (fd, iov, count), SYNC (fd flushed), TRUNCATE (fd, length),
 * RENAME (from, to), LINK (from, to), UNLINK (path), UNLINK_AT (dir, path, flags), CLOSE (fd).
 * The parameter names above are what the shims' code for each effect refers to.
 */
#ifndef QUORVANE_PLATFORM_SYSTEM_CALL_LIST_H
#define QUORVANE_PLATFORM_SYSTEM_CALL_LIST_H

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define QUORVANE_SYSTEM_CALLS(X)                                                                  \
  X(int, open, open, (const char* path, int flags, mode_t mode), (path, flags, mode), OPEN)       \
  X(int, close, close, (int fd), (fd), CLOSE)                                                     \
  X(ssize_t, read, read, (int fd, void* buf, size_t n), (fd, buf, n), NONE)                       \
  X(ssize_t, pread, pread, (int fd, void* buf, size_t n, off_t offset), (fd, buf, n, offset),     \
    NONE)                                                                                         \
  X(ssize_t, write, write, (int fd, const void* buf, size_t n), (fd, buf, n), WRITE)              \
  X(ssize_t, pwrite, pwrite, (int fd, const void* buf, size_t n, off_t offset),                   \
    (fd, buf, n, offset), WRITE_AT)                                                               \
  X(int, fsync, fsync, (int fd), (fd), SYNC)                                                      \
  X(int, fdatasync, fdatasync, (int fd), (fd), SYNC)                                              \
  X(int, ftruncate, ftruncate, (int fd, off_t length), (fd, length), TRUNCATE)                    \
  X(off_t, lseek, lseek, (int fd, off_t offset, int whence), (fd, offset, whence), NONE)          \
  X(int, rename, rename, (const char* from, const char* to), (from, to), RENAME)                  \
  X(int, link, link, (const char* from, const char* to), (from, to), LINK)                        \
  X(int, unlink, unlink, (const char* path), (path), UNLINK)                                      \
  X(int, unlinkat, unlinkat, (int dir, const char* path, int flags), (dir, path, flags),          \
    UNLINK_AT)                                                                                    \
  X(int, fstat, fstat, (int fd, struct stat* st), (fd, st), NONE)                                 \
  X(int, stat, stat, (const char* path, struct stat* st), (path, st), NONE)                       \
  X(int, lstat, lstat, (const char* path, struct stat* st), (path, st), NONE)                     \
  X(int, fcntl_value, fcntl, (int fd, int cmd, int value), (fd, cmd, value), NONE)                \
  X(int, fcntl_lock, fcntl, (int fd, int cmd, struct flock* lock), (fd, cmd, lock), NONE)         \
  X(int, fchmod, fchmod, (int fd, mode_t mode), (fd, mode), NONE)                                 \
  X(int, fchown, fchown, (int fd, uid_t owner, gid_t group), (fd, owner, group), NONE)            \
  X(int, access, access, (const char* path, int how), (path, how), NONE)                          \
  X(int, faccessat, faccessat, (int dir, const char* path, int how, int flags),                   \
    (dir, path, how, flags), NONE)                                                                \
  X(char*, realpath, realpath, (const char* path, char* resolved), (path, resolved), NONE)        \
  X(ssize_t, readlink, readlink, (const char* path, char* buf, size_t size), (path, buf, size),   \
    NONE)                                                                                         \
  X(char*, getcwd, getcwd, (char* buf, size_t size), (buf, size), NONE)                           \
  X(int, statfs, statfs, (const char* path, struct statfs* fs), (path, fs), NONE)                 \
  X(int, fstatfs, fstatfs, (int fd, struct statfs* fs), (fd, fs), NONE)                           \
  X(int, gethostname, gethostname, (char* name, size_t n), (name, n), NONE)                       \
  X(DIR*, opendir, opendir, (const char* path), (path), NONE)                                     \
  X(struct dirent*, readdir, readdir, (DIR * d), (d), NONE)                                       \
  X(int, closedir, closedir, (DIR * d), (d), NONE)                                                \
  X(int, dirfd, dirfd, (DIR * d), (d), NONE)                                                      \
  X(int, pipe2, pipe2, (int fds[2], int flags), (fds, flags), NONE)                               \
  X(ssize_t, recv, recv, (int fd, void* buf, size_t n, int flags), (fd, buf, n, flags), NONE)     \
  X(ssize_t, send, send, (int fd, const void* buf, size_t n, int flags), (fd, buf, n, flags),     \
    NONE)                                                                                         \
  X(int, poll, poll, (struct pollfd * fds, nfds_t count, int timeout_ms),                         \
    (fds, count, timeout_ms), NONE)                                                               \
  X(int, isatty, isatty, (int fd), (fd), NONE)                                                    \
  X(int, ttyname_r, ttyname_r, (int fd, char* name, size_t size), (fd, name, size), NONE)         \
  X(int, tcgetattr, tcgetattr, (int fd, struct termios* t), (fd, t), NONE)                        \
  X(int, tcsetattr, tcsetattr, (int fd, int when, const struct termios* t), (fd, when, t), NONE)  \
  X(pid_t, tcgetsid, tcgetsid, (int fd), (fd), NONE)                                              \
  X(mode_t, umask, umask, (mode_t mask), (mask), NONE)                                            \
  X(pid_t, getpid, getpid, (void), (), NONE)                                                      \
  X(uid_t, geteuid, geteuid, (void), (), NONE)                                                    \
  X(gid_t, getegid, getegid, (void), (), NONE)                                                    \
  X(uid_t, getuid, getuid, (void), (), NONE)                                                      \
  X(int, setuid, setuid, (uid_t uid), (uid), NONE)                                                \
  X(int, setgid, setgid, (gid_t gid), (gid), NONE)                                                \
  X(int, setgroups, setgroups, (size_t count, const gid_t* groups), (count, groups), NONE)        \
  X(int, kill, kill, (pid_t pid, int sig), (pid, sig), NONE)                                      \
  X(int, raise, raise, (int sig), (sig), NONE)                                                    \
  X(int, pthread_sigmask, pthread_sigmask, (int how, const sigset_t* set, sigset_t* before),      \
    (how, set, before), NONE)                                                                     \
  X(int, sigaction, sigaction,                                                                    \
    (int sig, const struct sigaction* action, struct sigaction* before), (sig, action, before),   \
    NONE)                                                                                         \
  X(int, posix_spawnp, posix_spawnp,                                                              \
    (pid_t * pid, const char* file, const posix_spawn_file_actions_t* actions,                    \
     const posix_spawnattr_t* attributes, char* const* argv, char* const* envp),                  \
    (pid, file, actions, attributes, argv, envp), NONE)                                           \
  X(pid_t, waitpid, waitpid, (pid_t pid, int* status, int options), (pid, status, options), NONE) \
  X(ssize_t, getrandom, getrandom, (void* buf, size_t n, unsigned flags), (buf, n, flags), NONE)  \
  X(int, clock_gettime, clock_gettime, (clockid_t clock, struct timespec * t), (clock, t), NONE)  \
  X(time_t, time, time, (time_t * t), (t), NONE)                                                  \
  X(int, nanosleep, nanosleep, (const struct timespec* pause, struct timespec* left),             \
    (pause, left), NONE)                                                                          \
  X(pid_t, gettid, gettid, (void), (), NONE)                                                      \
  X(int, timer_create, timer_create, (clockid_t clock, struct sigevent * event, timer_t * timer), \
    (clock, event, timer), NONE)                                                                  \
  X(int, timer_settime, timer_settime,                                                            \
    (timer_t timer, int flags, const struct itimerspec* value, struct itimerspec* old),           \
    (timer, flags, value, old), NONE)                                                             \
  X(int, timer_delete, timer_delete, (timer_t timer), (timer), NONE)

/* Other C library names for the effects above, which the C library or the C++ runtime may
 * call instead (the shims watch them too; the programs' own code never calls them). */
#define QUORVANE_SYSTEM_CALL_ALIASES(X)                                                           \
  X(int, open64, open64, (const char* path, int flags, mode_t mode), (path, flags, mode), OPEN)   \
  X(int, openat, openat, (int dir, const char* path, int flags, mode_t mode),                     \
    (dir, path, flags, mode), OPEN_AT)                                                            \
  X(ssize_t, pwrite64, pwrite64, (int fd, const void* buf, size_t n, off_t offset),               \
    (fd, buf, n, offset), WRITE_AT)                                                               \
  X(ssize_t, writev, writev, (int fd, const struct iovec* iov, int count), (fd, iov, count),      \
    WRITEV)                                                                                       \
  X(int, ftruncate64, ftruncate64, (int fd, off_t length), (fd, length), TRUNCATE)                \
  X(int, renameat, renameat, (int from_dir, const char* from, int to_dir, const char* to),        \
    (from_dir, from, to_dir, to), RENAME)                                                         \
  X(int, renameat2, renameat2,                                                                    \
    (int from_dir, const char* from, int to_dir, const char* to, unsigned flags),                 \
    (from_dir, from, to_dir, to, flags), RENAME)                                                  \
  X(int, linkat, linkat, (int from_dir, const char* from, int to_dir, const char* to, int flags), \
    (from_dir, from, to_dir, to, flags), LINK)

#endif
