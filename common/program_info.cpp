#include "common/program_info.h"

#include <unistd.h>

#include "platform/file_io.h"

namespace quorvane {

namespace {

bool write_all(int fd, std::string_view text) { return file_io::write_all(fd, text); }

}  // namespace

std::string version_text() { return std::string("Quorvane ") + QUORVANE_VERSION + "\n"; }

std::optional<int> answer_without_running(std::string_view program, std::string_view usage,
                                          const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help"))
    return print_text(usage);
  if (args.size() == 1 && args[0] == "--version") return print_text(version_text());
  return refuse_argument(program, args[0]);
}

int refuse_argument(std::string_view program, std::string_view argument) {
  std::string line(program);
  line.append(": unknown argument '").append(argument).append("'; see ");
  line.append(program).append(" --help\n");
  write_all(STDERR_FILENO, line);
  return 2;
}

int print_text(std::string_view text) { return write_all(STDOUT_FILENO, text) ? 0 : 1; }

}  // namespace quorvane
