#include "tests/stress/stress_board.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <stdexcept>

#include "common/door_file.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "tests/support/scratch_board.h"

namespace quorvane::stress {

bool long_form() {
  const char* v = std::getenv("QUORVANE_STRESS");
  return v != nullptr && std::string(v) == "long";
}

// Without the variable, the process id is mixed into the clock so that test processes starting
// together still differ.
std::uint32_t seed(const char* test_name) {
  std::uint32_t s = 0;
  if (const char* v = std::getenv("QUORVANE_STRESS_SEED"); v != nullptr) {
    s = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
  } else {
    s = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                   getpid());
  }
  // std::endl flushes, so the seed is on the screen even if the test later crashes.
  std::cout << test_name << ": QUORVANE_STRESS_SEED=" << s << (long_form() ? " (long)" : "")
            << std::endl;
  return s;
}

std::string bin(const std::string& program) { return testing::program_path(program); }

std::string fault_shim() { return QUORVANE_FAULT_SHIM; }

std::vector<std::string> child_env(std::vector<std::string> extra) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Inherited options come first and are kept: "a=1" becomes
  // "a=1:verify_asan_link_order=0:detect_leaks=0".
  extra.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0:detect_leaks=0");
  return extra;
}

pid_t machine_b() {
  const char* v = std::getenv("QUORVANE_STRESS_MACHINE_B");
  return v != nullptr ? static_cast<pid_t>(std::strtol(v, nullptr, 10)) : 0;
}

Machine machine_of_node(int node) {
  return machine_b() > 0 && node % 2 == 0 ? Machine::kB : Machine::kA;
}

namespace {

// Enters namespace `kind` ("pid", "mnt", "uts") of process `pid`; false on failure.
bool enter_namespace(pid_t pid, const char* kind, int type) {
  const std::string path = "/proc/" + std::to_string(pid) + "/ns/" + kind;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = setns(fd, type) == 0;
  ::close(fd);
  return ok;
}

// While it lives, this process's children are born in another process's pid namespace (the
// fork's parent still sees them by its own pids, to wait for and kill).
class ChildrenInPidNamespaceOf {
 public:
  explicit ChildrenInPidNamespaceOf(pid_t other) {
    if (other <= 0) return;
    parent_ = getpid();
    own_ = ::open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
    if (own_ < 0 || !enter_namespace(other, "pid", CLONE_NEWPID))
      throw std::runtime_error("cannot enter the pid namespace of machine B's process " +
                               std::to_string(other));
  }
  ~ChildrenInPidNamespaceOf() {
    if (own_ < 0 || getpid() != parent_) return;       // the child stays where it was born
    if (setns(own_, CLONE_NEWPID) != 0) std::abort();  // later children would be B's
    ::close(own_);
  }
  ChildrenInPidNamespaceOf(const ChildrenInPidNamespaceOf&) = delete;
  ChildrenInPidNamespaceOf& operator=(const ChildrenInPidNamespaceOf&) = delete;

 private:
  int own_ = -1;
  pid_t parent_ = 0;
};

}  // namespace

Node::Node(const std::string& dir, const std::vector<std::string>& argv,
           const std::vector<std::string>& env, const std::string& keys,
           const std::string& output_path, Machine machine)
    : output_path_(output_path) {
  // The keys go through a file: a child that dies early then leaves no writer blocked.
  const std::string keys_path = output_path + ".keys";
  testing::write_bytes(keys_path, keys);
  const pid_t other = machine == Machine::kB ? machine_b() : 0;
  {
    ChildrenInPidNamespaceOf in_other(other);
    pid_ = fork();
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // B's mount of the volume stands at the board's path in B's mount namespace.
    if (other > 0 && (!enter_namespace(other, "mnt", CLONE_NEWNS) ||
                      !enter_namespace(other, "uts", CLONE_NEWUTS)))
      _exit(126);
    const int in = ::open(keys_path.c_str(), O_RDONLY);
    const int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    close(in);
    close(out);
    testing::exec_in(dir, argv, env);
  }
}

Node::Node(Node&& other) noexcept
    : pid_(other.pid_), status_(other.status_), output_path_(std::move(other.output_path_)) {
  // The moved-from object must give up the child, or its destructor would kill a running call
  // whenever a vector of nodes grows.
  other.pid_ = -1;
}

Node::~Node() {
  // A negative status_ means the child is not yet collected. Afterwards the system may reuse its
  // pid, so no signal may be sent then.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

// Only sends the signal. The child still has to be collected by wait or the destructor.
void Node::kill_now() {
  if (pid_ > 0 && status_ < 0) ::kill(pid_, SIGKILL);
}

int Node::wait() {
  if (pid_ <= 0) return -1;
  // The status is kept because waitpid can collect a child only once; later calls return the same
  // value.
  if (status_ >= 0) return status_;
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  status_ = testing::exit_status(raw);
  return status_;
}

std::string Node::output() const { return testing::read_bytes(output_path_); }

std::vector<std::string> door_lines(const std::string& host_dir, long long user,
                                    const std::string& name, int level) {
  std::vector<std::string> lines =
      e2e::local_door_lines(host_dir, user, name, std::to_string(level));
  // Known starting counters for the tests to subtract from: three removal lines of 1 file and 10
  // kilobytes should leave 47 and 4970.
  lines[door_line_index(DoorLine::kFilesUploaded)] = "50";
  lines[door_line_index(DoorLine::kKilobytesUploaded)] = "5000";
  return lines;
}

const std::vector<int>& StressBoard::levels() {
  // The constructor's table and daily_limits_problem both use this list, so they cannot disagree
  // about the levels.
  static const std::vector<int> kLevels = {10, 20, 30, 40};
  return kLevels;
}

StressBoard::StressBoard() {
  std::filesystem::create_directory(path("HOST"));
  std::filesystem::create_directory(path("MSGS"));
  // OUT receives each node's keys and screen files; opening a file there does not create the
  // directory.
  std::filesystem::create_directory(path("OUT"));
  write("VORNAXIL.CFG", "; a busy board\r\nRATIO=3\r\nSFIRST=Marta\r\nTYPE01=Member\r\n");
  write("HOST/SFNODE.DAT", testing::node_file_bytes("MSGS/"));
  std::string table = "; host comment line\r\n";
  for (int level : levels()) {
    // Eleven fields, the empty ones included: level 10 gives "10,60,30,5,,,1000000,0,0,0,Y".
    table += std::to_string(level) + ",60,30," + std::to_string(level / 2) + ",,," +
             std::to_string(level * 100000) + ",0,0,0,Y\r\n";
  }
  write("HOST/DAILYLMT.DAT", table);
}

// Reads the whole file and writes it back, so it must not overlap a child changing the same file.
void StressBoard::append(const std::string& name, const std::string& bytes) const {
  write(name, read(name) + bytes);
}

Node StressBoard::start_call(int node, int slot, const Member& m, const std::string& keys,
                             const std::vector<std::string>& extra_env) const {
  const std::string door = "DOOR" + std::to_string(node) + ".SYS";
  std::string text;
  for (const std::string& line : door_lines(host_dir(), slot - 1, m.name, m.level))
    text += line + "\r\n";
  write(door, text);
  return Node(dir(), {bin("vornaxil"), door}, child_env(extra_env), keys,
              path("OUT/node" + std::to_string(node) + ".txt"), machine_of_node(node));
}

std::vector<std::string> StressBoard::door_file(int node) const {
  return lines_of(read("DOOR" + std::to_string(node) + ".SYS"));
}

MemberRecord StressBoard::member(std::uint64_t n) const {
  return e2e::member_of(read("VORNAXIL.DAT"), n);
}

void copy_stress_board_into(const std::string& dir) {
  StressBoard layout;  // a board laid out elsewhere, copied in
  // A directory is visited before its contents, so each file's parent already exists in the copy.
  for (const auto& e : std::filesystem::recursive_directory_iterator(layout.dir())) {
    const std::string rel = std::filesystem::relative(e.path(), layout.dir()).string();
    if (e.is_directory())
      std::filesystem::create_directories(dir + "/" + rel);
    else
      std::filesystem::copy_file(e.path(), dir + "/" + rel);
  }
}

void lay_out_rebuild_board(const std::string& dir) {
  auto host = [](const std::string& name, int level) {
    std::string r(315, '\0');
    // Byte 0 holds the name's length and the name follows: "JOHN SMITH" stores 10, then fills
    // bytes 1 to 10.
    r[0] = static_cast<char>(name.size());
    r.replace(1, name.size(), name);
    r[114] = static_cast<char>(level);
    return r;
  };
  testing::write_bytes(dir + "/SFUSERS.DAT", host("ANN", 10) + host("CAROL", 30) +
                                                 host("JOHN SMITH", 40) + host("NEWBIE", 15));
  std::string bytes;
  for (const char* name : {"ANN", "BOB", "CAROL", "ZED"}) {
    const RecordBytes b = encode_record(new_member_record(name, 10, 3));
    bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  testing::write_bytes(dir + "/VORNAXIL.DAT", bytes);
  testing::write_bytes(dir + "/VORNAXIL.OLD",
                       "JOHN SMITH,40,1,5,20270101,12,90000001,99,   ,0,N,-1\r\n OTHER,1\r\n");
  testing::write_bytes(dir + "/VORNAXIL.CFG", "RATIO=3\r\n");
  testing::write_bytes(dir + "/VORNAXIL.DFT", "15,7\r\n");
}

std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t lf = bytes.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    // An LF at the very start of a line has no CR of its own to drop, and at offset 0 there is no
    // byte before it.
    std::size_t end = lf > start && bytes[lf - 1] == '\r' ? lf - 1 : lf;
    lines.push_back(bytes.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

std::map<std::string, int> line_counts(const std::vector<std::string>& lines) {
  std::map<std::string, int> counts;
  for (const std::string& l : lines) ++counts[l];
  return counts;
}

std::map<std::string, int> old_list_names(const std::string& bytes) {
  std::map<std::string, int> names;
  // As the programs read the list: what a torn append left at its end is no one.
  for (const std::string& line : old_member_lines(bytes)) {
    std::string name = trim(line.substr(0, line.find(',')));
    if (!name.empty()) ++names[name];
  }
  return names;
}

std::map<std::string, int> member_file_names(const std::string& bytes) {
  std::map<std::string, int> names;
  // A partial record at the end is not decoded, so a caller that cares must check the file size
  // too.
  for (std::size_t off = 0; off + kMemberRecordLength <= bytes.size(); off += kMemberRecordLength) {
    const MemberRecord r =
        decode_record(reinterpret_cast<const unsigned char*>(bytes.data() + off));
    if (r.holds_member()) ++names[trim(r.name)];
  }
  return names;
}

std::string whole_lines_problem(const std::string& name, const std::string& bytes) {
  if (bytes.empty()) return "";
  if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0)
    return name + " is cut short (no CR LF at its end)";
  // Catches damage inside the file: "A\nB\r\n" ends well but has a lone LF at 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
      return name + ": a lone LF at " + std::to_string(i);
    if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))
      return name + ": a lone CR at " + std::to_string(i);
  }
  return "";
}

std::string daily_limits_problem(const std::string& bytes) {
  if (std::string p = whole_lines_problem("DAILYLMT.DAT", bytes); !p.empty()) return p;
  std::map<std::string, int> seen;
  for (const std::string& line : lines_of(bytes)) {
    if (!line.empty() && line[0] == ';') continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      std::size_t comma = line.find(',', start);
      // At the last field comma is npos, and substr stops at the end of the line.
      fields.push_back(line.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (fields.size() != 11)
      return "DAILYLMT.DAT: a line with " + std::to_string(fields.size()) + " fields: " + line;
    ++seen[trim(fields[0])];
  }
  for (int level : StressBoard::levels()) {
    // Looking up a missing level adds it with count 0, but that returns at once. The size compared
    // below therefore counts only levels found in the file.
    const int n = seen[std::to_string(level)];
    if (n != 1)
      return "DAILYLMT.DAT: level " + std::to_string(level) + " has " + std::to_string(n) +
             " lines";
  }
  if (seen.size() != StressBoard::levels().size()) return "DAILYLMT.DAT: unknown level lines";
  return "";
}

std::string caller_log_problem(const std::string& bytes) {
  if (std::string p = whole_lines_problem("CALLERS.TMP", bytes); !p.empty()) return p;
  static const std::vector<std::string> kEvents = {
      "Removed Upload Credit of ", "User Automatically Verified with Vornaxil",
      "Please Verify This User With Vornaxil", "User Level Changed From ", "Downloaded "};
  for (const std::string& line : lines_of(bytes)) {
    bool known = false;
    // Only the start is compared, since names or numbers may follow; a line cut short within the
    // event text matches nothing.
    for (const std::string& e : kEvents)
      known = known || line.compare(0, 8 + e.size(), std::string(8, ' ') + e) == 0;
    if (!known) return "CALLERS.TMP: a line that is no whole event: \"" + line + "\"";
  }
  return "";
}

std::vector<std::string> temporaries_in(const std::string& dir) {
  std::vector<std::string> found;
  // Subdirectories are not entered, so HOST needs its own call.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const bool rewrite_temp =
        name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0;
    if (rewrite_temp || name.find(".RCT.") != std::string::npos) found.push_back(name);
  }
  return found;
}

}  // namespace quorvane::stress
