#include "platform/machine.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace quorvane {

namespace {

// The first line of a small system file, "" when it cannot be read.
std::string first_line_of(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[128];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  const std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  return text.substr(0, text.find('\n'));
}

std::string machine_text() {
  char host[256] = {};
  (void)::gethostname(host, sizeof host - 1);
  std::string part;
  for (const char* c = host; *c != 0 && part.size() < 16; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '-';
    if (plain) part += *c;
  }
  if (part.empty()) part = "host";
  // The pid namespace tells containers of one kernel apart: they share the boot id.
  char ns[64] = {};
  const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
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

}  // namespace

const std::string& machine_part() {
  static const std::string part = machine_text();
  return part;
}

std::string process_owner() { return machine_part() + "." + std::to_string(::getpid()); }

bool owner_dead_here(std::string_view owner) {
  const std::size_t dot = owner.rfind('.');
  if (dot != std::string_view::npos && owner.substr(0, dot) != machine_part()) return false;
  const pid_t pid = pid_of(dot == std::string_view::npos ? owner : owner.substr(dot + 1));
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace quorvane
