#include "tests/support/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/node_record.h"
#include "platform/durable.h"
#include "platform/lock.h"

namespace quorvane::testing {

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quorvane-test-XXXXXX";
  // mkdtemp replaces the X characters inside tmpl itself, so the path is taken from tmpl after the
  // call.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  forget_vanished_appends_for_testing();
}

// The old directory is read before the body changes it. The current directory belongs to the whole
// process, so nested scopes must end in reverse order.
InDirectory::InDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

InDirectory::~InDirectory() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

std::string binary_test_bytes(std::size_t size, unsigned seed) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  std::mt19937 gen(seed);
  while (bytes.size() < size) bytes += static_cast<char>(gen() & 0xFF);
  // A size below 256 cuts into the fixed part: 100 gives the bytes 0 to 99 and no random ones.
  bytes.resize(size);
  return bytes;
}

std::string program_path(const std::string& name) {
  return std::string(QUORVANE_BIN_DIR) + "/" + name;
}

bool lock_is_free(const std::string& path) {
  const int fd = open(FileLock::lock_path_for(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // Zero start and length with SEEK_SET cover the whole file. An F_OFD lock belongs to the open
  // file description, so a lock this same process holds through another descriptor still
  // conflicts; a plain F_SETLK would not see it.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  const bool free = fcntl(fd, F_OFD_SETLK, &whole) == 0;
  close(fd);
  return free;
}

std::string faketime_library() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                           "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                           "/usr/lib/faketime/libfaketime.so.1"}) {
    if (access(path, R_OK) == 0) return path;
  }
  return "";
}

std::vector<std::string> faked_clock(const std::string& when, bool frozen) {
  const std::string library = faketime_library();
  if (library.empty()) throw std::runtime_error("libfaketime not found (install faketime)");
  const char* preload = std::getenv("LD_PRELOAD");
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Values already in the environment stay in front, joined by a colon: "a" becomes "a:" and the
  // library. The "@" makes the clock run on from the given time.
  return {"LD_PRELOAD=" + (preload && *preload ? std::string(preload) + ":" : "") + library,
          "FAKETIME=" + (frozen ? "" : std::string("@")) + when, "FAKETIME_DONT_FAKE_MONOTONIC=1",
          "ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : "") +
              "verify_asan_link_order=0"};
}

void exec_in(const std::string& dir, const std::vector<std::string>& argv,
             const std::vector<std::string>& env) {
  if (chdir(dir.c_str()) != 0) _exit(127);
  // putenv keeps the pointer and makes no copy, so the strings must live until the exec.
  for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void exec_receiver(const std::string& dir, char protocol, const std::string& name) {
  if (chdir(dir.c_str()) != 0) _exit(126);
  if (protocol == 'X') execlp("rx", "rx", name.c_str(), static_cast<char*>(nullptr));
  if (protocol == 'Y') execlp("rb", "rb", static_cast<char*>(nullptr));
  execlp("rz", "rz", static_cast<char*>(nullptr));
  _exit(127);
}

int exit_status(int wait_status) {
  // A program ended by signal 9 gives 128 + 9 = 137.
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

std::string node_file_bytes(const std::string& notices) {
  return node_record::with_notice_directory(notices);
}

int run(const std::string& dir, const std::vector<std::string>& argv,
        const std::vector<std::string>& env, const std::string& input, std::string& output) {
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  // A program that ends before it reads its input must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid == 0) {
    // An ignored signal stays ignored across exec, so the program gets the default back first.
    signal(SIGPIPE, SIG_DFL);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    close(in_pipe[0]);
    // A child that kept this write end open would never see the end of its own input.
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    exec_in(dir, argv, env);
  }
  close(in_pipe[0]);
  // The read loop below ends only when no process holds the write end, the parent included.
  close(out_pipe[1]);
  // Input is small; write it all, then read everything back.
  std::size_t off = 0;
  while (off < input.size()) {
    ssize_t n = write(in_pipe[1], input.data() + off, input.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  close(in_pipe[1]);
  output.clear();
  char buf[4096];
  ssize_t n;
  // The output is drained before the wait; a program blocked on a full pipe would otherwise never
  // exit.
  while ((n = read(out_pipe[0], buf, sizeof buf)) > 0)
    output.append(buf, static_cast<std::size_t>(n));
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return exit_status(status);
}

namespace {

// useradd and userdel refuse while another holds the account files' lock: try again.
int run_account_tool(const std::vector<std::string>& argv, std::string& output) {
  int status = 0;
  // Fifty attempts with 100 ms pauses give up after about five seconds and return the last status.
  for (int attempt = 0; attempt < 50; ++attempt) {
    status = run("/", argv, {}, "", output);
    if (status != 10 && status != 1) break;  // 10 and 1: cannot lock the account files
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return status;
}

}  // namespace

OtherAccount::OtherAccount() {
  if (geteuid() != 0) {
    why_ = "playing another account needs root (to create one with useradd)";
    return;
  }
  static int counter = 0;
  // The pid separates test processes running at once and the counter separates accounts within
  // one: pid 1234 gives qvtest1234x1, then qvtest1234x2.
  name_ = "qvtest" + std::to_string(getpid()) + "x" + std::to_string(++counter);
  std::string output;
  const int status = run_account_tool({"useradd", "--system", "--no-create-home", "--user-group",
                                       "--shell", "/usr/sbin/nologin", name_},
                                      output);
  const passwd* pw = status == 0 ? getpwnam(name_.c_str()) : nullptr;
  if (pw == nullptr) {
    why_ = "useradd " + name_ + " failed (" + std::to_string(status) + "): " + output;
    return;
  }
  // Set only once the account exists and was looked up; until then available() is false and the
  // destructor removes nothing.
  uid_ = pw->pw_uid;
  gid_ = pw->pw_gid;
}

OtherAccount::~OtherAccount() {
  if (!available()) return;
  std::string output;
  run_account_tool({"userdel", name_}, output);
  // userdel drops the user's group too, unless it was stopped between the two (a retry then
  // finds no user) or another account is listed in it (join_group_of): left behind, the groups
  // of many runs use up the system group numbers.
  if (getgrnam(name_.c_str()) != nullptr) run_account_tool({"groupdel", name_}, output);
}

void OtherAccount::give_tree(const std::string& dir) const {
  if (lchown(dir.c_str(), uid_, gid_) != 0) throw std::runtime_error("cannot chown " + dir);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (lchown(entry.path().c_str(), uid_, gid_) != 0)
      throw std::runtime_error("cannot chown " + entry.path().string());
  }
}

std::string OtherAccount::cannot_reach(const std::string& path) const {
  std::filesystem::path dir = std::filesystem::absolute(path);
  for (; !dir.empty(); dir = dir.parent_path()) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const mode_t search = st.st_uid == uid_ ? S_IXUSR : (st.st_gid == gid_ ? S_IXGRP : S_IXOTH);
      if ((st.st_mode & search) == 0)
        return "account " + name_ + " may not search " + dir.string() + " on the way to " + path;
    }
    if (dir == dir.root_path()) break;
  }
  return "";
}

bool OtherAccount::join_group_of(const OtherAccount& other) const {
  std::string output;
  return available() && other.available() &&
         run_account_tool({"usermod", "-a", "-G", other.name_, name_}, output) == 0;
}

int OtherAccount::run_as(const std::function<int()>& body, const std::vector<gid_t>& groups) const {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)
      _exit(126);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quorvane::testing
