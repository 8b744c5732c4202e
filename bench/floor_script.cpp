#include "bench/floor_script.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::bench {

namespace {

// Arguments stay as raw trace text, quotes included, until unquote, open_flags or number converts
// one.
struct TracedCall {
  std::string name;
  std::vector<std::string> args;
  long long result = -1;
};

// Splits "a, "b, c", {x, y}" at its top-level commas.
std::vector<std::string> split_args(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      cur += c;
      // The character after a backslash is copied at once, so an escaped quote does not end the
      // string.
      if (c == '\\' && i + 1 < s.size()) {
        cur += s[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '{' || c == '[' || c == '(') ++depth;
    if (c == '}' || c == ']' || c == ')') --depth;
    // Only a comma outside brackets splits, so {x, y} stays one argument. Quoted text never gets
    // this far, so commas and brackets in a file name do not count.
    if (c == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
      if (i + 1 < s.size() && s[i + 1] == ' ') ++i;
      continue;
    }
    cur += c;
  }
  // An empty argument list gives no arguments, rather than one empty one.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The text of a quoted strace string ("HOST/A\x41" gives HOST/AA).
std::string unquote(std::string_view s) {
  if (s.size() < 2 || s.front() != '"') return std::string(s);
  // The last quote ends the text, so whatever the trace prints after it is dropped.
  s = s.substr(1, s.rfind('"') - 1);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash with nothing after it is kept as an ordinary character.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char e = s[++i];
    if (e == 'n') {
      out += '\n';
    } else if (e == 't') {
      out += '\t';
    } else if (e == 'r') {
      out += '\r';
    } else if (e == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else if (e >= '0' && e <= '7') {
      // An octal escape has one to three digits. For \101, n reaches 3, the value is 65 ('A') and
      // i moves to the last digit, which the loop's own ++i then passes.
      std::size_t n = 1;
      while (n < 3 && i + n < s.size() && s[i + n] >= '0' && s[i + n] <= '7') ++n;
      out += static_cast<char>(std::strtol(std::string(s.substr(i, n)).c_str(), nullptr, 8));
      i += n - 1;
    } else {
      out += e;
    }
  }
  return out;
}

// Names missing from the table add nothing: O_WRONLY|O_CREAT|O_EXCL gives O_WRONLY|O_CREAT. The
// numbers are those of the platform the script is built on.
int open_flags(std::string_view text) {
  static const std::map<std::string, int, std::less<>> kFlags = {
      {"O_RDONLY", O_RDONLY},     {"O_WRONLY", O_WRONLY},       {"O_RDWR", O_RDWR},
      {"O_CREAT", O_CREAT},       {"O_TRUNC", O_TRUNC},         {"O_APPEND", O_APPEND},
      {"O_NONBLOCK", O_NONBLOCK}, {"O_DIRECTORY", O_DIRECTORY}, {"O_CLOEXEC", O_CLOEXEC},
      {"O_NOFOLLOW", O_NOFOLLOW}, {"O_NOCTTY", O_NOCTTY},       {"O_DSYNC", O_DSYNC},
      {"O_SYNC", O_SYNC},         {"O_TMPFILE", O_TMPFILE},     {"O_NOATIME", O_NOATIME},
  };
  // O_EXCL is left out: the replay may meet a temporary name a killed run left behind.
  int flags = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) bar = text.size();
    const auto it = kFlags.find(text.substr(start, bar - start));
    if (it != kFlags.end()) flags |= it->second;
    start = bar + 1;
  }
  return flags;
}

// Matched by name alone: /etc/ld.so.cache by its start, libm.so by its end, libc.so.6 by its
// middle.
bool is_loader_file(const std::string& path) {
  return path.starts_with("/etc/ld.so.") || path.ends_with(".so") ||
         path.find(".so.") != std::string::npos;
}

// Leading digits and blanks are a process number and are dropped first. Then 12 read(3, ""...,
// 512) = 100 gives the name read, three arguments and the result 100. A line of another shape,
// such as an exit note, gives nullopt.
std::optional<TracedCall> parse_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == ' '))
    ++i;
  line.remove_prefix(i);
  // "name(args)", blanks that align the columns, "= result".
  const std::size_t open = line.find('(');
  // Searched from the right, because an argument may itself contain an equals sign between blanks.
  const std::size_t equals = line.rfind(" = ");
  if (open == std::string_view::npos || equals == std::string_view::npos) return std::nullopt;
  const std::size_t close = line.find_last_not_of(' ', equals);
  if (close == std::string_view::npos || close <= open || line[close] != ')') return std::nullopt;
  TracedCall c;
  c.name = std::string(line.substr(0, open));
  c.args = split_args(line.substr(open + 1, close - open - 1));
  c.result = std::strtoll(std::string(line.substr(equals + 3)).c_str(), nullptr, 10);
  return c;
}

// A missing argument counts as 0.
long long number(const TracedCall& c, std::size_t i) {
  return i < c.args.size() ? std::strtoll(c.args[i].c_str(), nullptr, 10) : 0;
}

// One traced operation as the floor replays it, with the descriptor it uses or opens.
struct Op {
  std::string text;
  long long fd = -1;  // -1: no descriptor (rename, unlink)
  bool opens = false, creates = false, uses = false, closes = false;
};

// The operation of an open, or nullopt for a call the floor does not replay.
std::optional<Op> open_op(const TracedCall& c) {
  const std::size_t p = c.name == "openat" ? 1 : 0;
  if (c.args.size() <= p) return std::nullopt;
  const std::string path = unquote(c.args[p]);
  if (is_loader_file(path)) return std::nullopt;
  const int flags = c.name == "creat"
                        ? O_CREAT | O_WRONLY | O_TRUNC
                        : (c.args.size() > p + 1 ? open_flags(c.args[p + 1]) : O_RDONLY);
  const std::string mode =
      c.name == "creat" ? c.args[1] : (c.args.size() > p + 2 ? c.args[p + 2] : "0");
  Op op;
  op.fd = c.result;
  op.opens = true;
  op.creates = (flags & O_CREAT) != 0;
  op.text = "o " + std::to_string(c.result) + " " + std::to_string(flags) + " " + mode + " " + path;
  return op;
}

// The operation the floor replays for a traced call, or nullopt for one it leaves out.
std::optional<Op> op_of(const TracedCall& c) {
  if (c.name == "open" || c.name == "openat" || c.name == "creat") return open_op(c);
  Op op;
  if (c.name == "close") {
    op.fd = number(c, 0);
    op.closes = true;
    op.text = "c " + std::to_string(op.fd);
  } else if (c.name == "read" || c.name == "write") {
    op.fd = number(c, 0);
    op.uses = true;
    op.text = std::string(c.name == "read" ? "r " : "w ") + std::to_string(op.fd) + " " +
              std::to_string(number(c, 2));
  } else if (c.name == "pread64" || c.name == "pwrite64") {
    op.fd = number(c, 0);
    op.uses = true;
    op.text = std::string(c.name == "pread64" ? "p " : "W ") + std::to_string(op.fd) + " " +
              std::to_string(number(c, 2)) + " " + std::to_string(number(c, 3));
  } else if (c.name == "fsync" || c.name == "fdatasync") {
    op.fd = number(c, 0);
    op.uses = true;
    op.text = std::string(c.name == "fsync" ? "s " : "d ") + std::to_string(op.fd);
  } else if (c.name == "ftruncate") {
    op.fd = number(c, 0);
    op.uses = true;
    op.text = "t " + std::to_string(op.fd) + " " + std::to_string(number(c, 1));
  } else if (c.name == "rename" && c.args.size() >= 2) {
    op.text = "m " + unquote(c.args[0]) + "\t" + unquote(c.args[1]);
  } else if ((c.name == "renameat" || c.name == "renameat2") && c.args.size() >= 4) {
    op.text = "m " + unquote(c.args[1]) + "\t" + unquote(c.args[3]);
  } else if (c.name == "unlink" && !c.args.empty()) {
    op.text = "u " + unquote(c.args[0]);
  } else if (c.name == "unlinkat" && c.args.size() >= 2) {
    op.text = "u " + unquote(c.args[1]);
  } else {
    return std::nullopt;
  }
  return op;
}

// Which operations the floor keeps: an open when it creates a file or its descriptor is used
// before it is closed; the operations on a descriptor with its open.
std::vector<bool> kept_operations(const std::vector<Op>& ops) {
  std::vector<bool> keep(ops.size(), false);
  std::map<long long, std::size_t> open_at;  // descriptor -> index of its open
  std::map<long long, bool> kept_fd;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    if (op.fd < 0) {
      keep[i] = true;
    } else if (op.opens) {
      open_at[op.fd] = i;
      kept_fd[op.fd] = op.creates;
      keep[i] = op.creates;
    } else if (!open_at.count(op.fd)) {
      continue;  // standard input, output or error, or a loader file
    } else if (op.uses) {
      keep[i] = true;
      keep[open_at[op.fd]] = true;
      kept_fd[op.fd] = true;
    } else if (op.closes) {
      keep[i] = kept_fd[op.fd];
      open_at.erase(op.fd);
    }
  }
  return keep;
}

}  // namespace

std::string floor_script_from_trace(std::string_view trace, std::size_t* operations) {
  std::vector<Op> ops;
  std::size_t start = 0;
  while (start < trace.size()) {
    std::size_t nl = trace.find('\n', start);
    if (nl == std::string_view::npos) nl = trace.size();
    const auto call = parse_line(trace.substr(start, nl - start));
    start = nl + 1;
    if (!call || call->result < 0) continue;
    if (std::optional<Op> op = op_of(*call)) ops.push_back(std::move(*op));
  }
  const std::vector<bool> keep = kept_operations(ops);
  std::string script;
  std::size_t count = 0;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (!keep[i]) continue;
    script += ops[i].text;
    script += '\n';
    if (!ops[i].opens && !ops[i].closes) ++count;
  }
  if (operations) *operations = count;
  return script;
}

// Descriptors 3, 4 and 5 are labels that the replay maps to its own. The directory flushed is ".",
// so `to` is expected to lie in the current directory.
std::string durable_copy_script(const std::string& from, const std::string& to,
                                std::uint64_t size) {
  constexpr std::uint64_t kBlock = 128 * 1024;
  const std::string temp = to + ".copy-tmp";
  std::string s = "o 3 " + std::to_string(O_RDONLY | O_CLOEXEC) + " 0 " + from + "\n" + "o 4 " +
                  std::to_string(O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC) + " 0600 " + temp + "\n";
  // A size of 300,000 gives writes of 131,072, 131,072 and 37,856 bytes, each after a read that
  // asks for a full block. A size of 0 skips the loop.
  for (std::uint64_t done = 0; done < size; done += kBlock) {
    const std::uint64_t n = std::min(kBlock, size - done);
    s += "r 3 " + std::to_string(kBlock) + "\nw 4 " + std::to_string(n) + "\n";
  }
  // One more read meets the end of the file, as in a copy loop that reads until nothing comes.
  s += "r 3 " + std::to_string(kBlock) + "\n";
  // The flush comes before the rename, so that after a crash `to` does not name data that never
  // reached the disk. The directory flush that follows makes the rename itself last.
  s += "s 4\nc 4\nc 3\nm " + temp + "\t" + to + "\n";
  s += "o 5 " + std::to_string(O_RDONLY | O_DIRECTORY | O_CLOEXEC) + " 0 .\ns 5\nc 5\n";
  return s;
}

}  // namespace quorvane::bench
