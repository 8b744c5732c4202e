// The floor of a benchmark figure: replays a list of file operations (opens, reads, writes,
// flushes, renames, unlinks, closes) taken from a trace of the real program, in the same order
// and with the same sizes and offsets, and does nothing else. Written in the C style and linked
// statically, so that its own start-up costs what a program's start-up cannot go below.
// Usage: quorvane_floor SCRIPT (run in the directory the traced program ran in).
//
// One operation per line; FD is the descriptor number the traced program had:
//   o FD FLAGS MODE PATH   open            c FD           close
//   r FD SIZE              read            p FD SIZE OFF  pread
//   w FD SIZE              write           W FD SIZE OFF  pwrite
//   s FD                   fsync           d FD           fdatasync
//   t FD LENGTH            ftruncate       u PATH         unlink
//   m FROM<TAB>TO          rename

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int kMaxFd = 1024;
int fds[kMaxFd];       // traced descriptor -> ours
char script[1 << 20];  // the whole script
unsigned char* data;   // one buffer for every read and write
unsigned long data_size;

[[noreturn]] void fail(const char* what, const char* line) {
  const char* nl = strchr(line, '\n');
  fprintf(stderr, "quorvane_floor: %s: %.*s\n", what, nl ? static_cast<int>(nl - line) : 80, line);
  exit(1);
}

int slot(long traced, const char* line) {
  if (traced < 0 || traced >= kMaxFd || fds[traced] < 0) fail("no such descriptor", line);
  return fds[traced];
}

// The buffer grows to the largest size asked for; pages are mapped once, then reused.
void need(unsigned long size) {
  if (size <= data_size) return;
  if (data) munmap(data, data_size);
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    perror("quorvane_floor: mmap");
    exit(1);
  }
  data = static_cast<unsigned char*>(p);
  data_size = size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: quorvane_floor SCRIPT\n");
    return 2;
  }
  for (int& f : fds) f = -1;
  const int sfd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (sfd < 0) {
    perror(argv[1]);
    return 2;
  }
  ssize_t len = read(sfd, script, sizeof script - 1);
  close(sfd);
  if (len < 0) {
    perror(argv[1]);
    return 2;
  }
  script[len] = '\0';

  char* const stop = script + len;
  for (char* line = script; line < stop;) {
    char* end = static_cast<char*>(memchr(line, '\n', static_cast<size_t>(stop - line)));
    if (end == nullptr) end = stop;
    *end = '\0';
    char* p = line + 1;
    const char op = line[0];
    ssize_t rc = 0;
    if (op == 'o') {
      const long fd = strtol(p, &p, 10);
      const int flags = static_cast<int>(strtol(p, &p, 10));
      const mode_t mode = static_cast<mode_t>(strtol(p, &p, 8));
      if (fd < 0 || fd >= kMaxFd) fail("bad descriptor", line);
      fds[fd] = open(p + 1, flags, mode);
      rc = fds[fd];
    } else if (op == 'c') {
      const long fd = strtol(p, &p, 10);
      rc = close(slot(fd, line));
      fds[fd] = -1;
    } else if (op == 'r' || op == 'w' || op == 'p' || op == 'W') {
      const int fd = slot(strtol(p, &p, 10), line);
      const unsigned long size = strtoul(p, &p, 10);
      need(size);
      const off_t off = (op == 'p' || op == 'W') ? static_cast<off_t>(strtoll(p, &p, 10)) : 0;
      if (op == 'r') rc = read(fd, data, size);
      if (op == 'w') rc = write(fd, data, size);
      if (op == 'p') rc = pread(fd, data, size, off);
      if (op == 'W') rc = pwrite(fd, data, size, off);
    } else if (op == 's') {
      rc = fsync(slot(strtol(p, &p, 10), line));
    } else if (op == 'd') {
      rc = fdatasync(slot(strtol(p, &p, 10), line));
    } else if (op == 't') {
      const int fd = slot(strtol(p, &p, 10), line);
      rc = ftruncate(fd, static_cast<off_t>(strtoll(p, &p, 10)));
    } else if (op == 'u') {
      rc = unlink(p + 1);
    } else if (op == 'm') {
      char* tab = strchr(p + 1, '\t');
      if (tab == nullptr) fail("rename without a tab", line);
      *tab = '\0';
      rc = rename(p + 1, tab + 1);
    } else if (op != '#' && op != '\0') {
      fail("unknown operation", line);
    }
    // The traced program may have seen the same failure (a missing file to unlink); the
    // replay goes on, as the program did.
    (void)rc;
    line = end + 1;
  }
  return 0;
}
