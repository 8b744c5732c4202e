#include "platform/machine.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/system_calls.h"

namespace quorvane {

namespace {

// The text of a system file (/proc, /sys), "" when it cannot be read.
std::string system_file_text(const char* path) {
  const int fd = os::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = os::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  os::close(fd);
  return text;
}

std::string first_line_of(const char* path) {
  const std::string text = system_file_text(path);
  return text.substr(0, text.find('\n'));
}

std::string machine_text() {
  char host[256] = {};
  (void)os::gethostname(host, sizeof host - 1);
  std::string part;
  for (const char* c = host; *c != 0 && part.size() < 16; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '-';
    if (plain) part += *c;
  }
  if (part.empty()) part = "host";
  // The pid namespace tells containers of one kernel apart: they share the boot id.
  char ns[64] = {};
  const ssize_t n = os::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
  const std::string seed = first_line_of("/proc/sys/kernel/random/boot_id") + "/" +
                           (n > 0 ? std::string(ns, static_cast<std::size_t>(n)) : "");
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : seed) hash = (hash ^ c) * 16777619u;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", hash);
  return part + "-" + hex;
}

// The pid in `digits`, or 0 when it is no pid.
pid_t pid_of(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return 0;
  pid_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// A mount point as the mount table writes it: blanks and backslashes as octal escapes.
std::string unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string octal = field.substr(i + 1, 3);
      if (octal.size() == 3 && octal.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(octal.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// The type field of the mount table's entry for the longest mount point that holds `path`.
std::string mount_type_of(const std::string& path) {
  std::istringstream table(system_file_text("/proc/self/mountinfo"));
  std::string line, best_point, best_type;
  while (std::getline(table, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, field;
    fields >> id >> parent >> dev >> root >> point;
    point = unescaped(point);
    while (fields >> field && field != "-") {
    }
    std::string type;
    fields >> type;
    const bool holds = path == point || point == "/" ||
                       (path.compare(0, point.size(), point) == 0 && path[point.size()] == '/');
    if (holds && point.size() >= best_point.size()) {
      best_point = point;
      best_type = type;
    }
  }
  return best_type;
}

// The name of a network or FUSE file system's type (statfs's f_type), or nullptr.
const char* shared_type_name(unsigned long magic) {
  struct Known {
    unsigned long magic;
    const char* name;
  };
  static const Known kShared[] = {
      {0x65735546, "fuse"},   {0x6969, "nfs"},      {0x517B, "smb"},       {0xFF534D42, "cifs"},
      {0xFE534D42, "smb2"},   {0x00C36400, "ceph"}, {0x5346414F, "afs"},   {0x6B414653, "afs"},
      {0x73757245, "coda"},   {0x01021997, "9p"},   {0x7461636F, "ocfs2"}, {0x01161970, "gfs2"},
      {0x0BD00BD0, "lustre"}, {0x47504653, "gpfs"},
  };
  for (const Known& k : kShared) {
    if (k.magic == (magic & 0xFFFFFFFFul)) return k.name;
  }
  return nullptr;
}

}  // namespace

std::string shared_file_system(const std::string& dir) {
  struct statfs fs {};
  if (os::statfs(dir.c_str(), &fs) != 0) return "";
  const char* name = shared_type_name(static_cast<unsigned long>(fs.f_type));
  if (name == nullptr) return "";
  char* real = os::realpath(dir.c_str(), nullptr);
  const std::string type = real != nullptr ? mount_type_of(real) : "";
  std::free(real);
  return type.empty() ? name : type;
}

bool on_shared_file_system(int fd) {
  struct statfs fs {};
  return os::fstatfs(fd, &fs) == 0 &&
         shared_type_name(static_cast<unsigned long>(fs.f_type)) != nullptr;
}

namespace {

// The machine part of this process: 0 not known, 1 being read, 2 known (in `part`).
struct MachinePart {
  std::atomic<int> state{0};
  std::string part;
};

MachinePart& known_machine_part() {
  static MachinePart known;
  return known;
}

// In a child of fork, with one thread, before anything reads it.
void forget_machine_part() { known_machine_part().state.store(0); }

}  // namespace

const std::string& machine_part() {
  // A child of fork may be in another pid namespace (unshare before the fork): it reads it afresh.
  static const bool forget_in_children = pthread_atfork(nullptr, nullptr, forget_machine_part) == 0;
  (void)forget_in_children;
  MachinePart& known = known_machine_part();
  int state = known.state.load(std::memory_order_acquire);
  if (state == 0 && known.state.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
    known.part = machine_text();
    known.state.store(2, std::memory_order_release);
  }
  while (known.state.load(std::memory_order_acquire) != 2) std::this_thread::yield();
  return known.part;
}

std::string process_owner() { return machine_part() + "." + std::to_string(os::getpid()); }

bool owner_dead_here(std::string_view owner) {
  const std::size_t dot = owner.rfind('.');
  if (dot != std::string_view::npos && owner.substr(0, dot) != machine_part()) return false;
  const pid_t pid = pid_of(dot == std::string_view::npos ? owner : owner.substr(dot + 1));
  if (pid <= 0 || pid == os::getpid()) return false;
  return os::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace quorvane
