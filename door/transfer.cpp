#include "door/transfer.h"

#include <cstdio>
#include <limits>
#include <optional>

#include "common/numbers.h"
#include "door/serial/line.h"
#include "door/serial/serial_driver.h"
#include "door/serial/telnet.h"
#include "platform/descriptors.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/relay.h"

namespace quorvane {

TransferMode transfer_mode() {
  std::string value = env_or("QUORVANE_TRANSFER", "lrzsz");
  if (value == "lrzsz" || value.empty()) return TransferMode::kLrzsz;
  if (value == "dsz") return TransferMode::kDsz;
  throw FatalError("QUORVANE_TRANSFER is \"" + value + "\"; it must be lrzsz or dsz");
}

std::string transfer_program_missing_text(const std::string& program) {
  if (program == "dsz")
    return "dsz is not on PATH: install a DSZ-compatible program as dsz, or set "
           "QUORVANE_TRANSFER=lrzsz";
  return program + " is not on PATH: install the Debian package lrzsz";
}

int port_number(double door_value) {
  const double r = round_half_even(door_value);
  if (!(r >= std::numeric_limits<int>::min() && r <= std::numeric_limits<int>::max())) return 0;
  return static_cast<int>(r);
}

std::string port_base_text(int port) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(port_base_address(port)));
  return text;
}

std::vector<std::string> transfer_arguments(TransferMode mode, char protocol, int port,
                                            std::string_view irq_text, const std::string& path) {
  // A path that begins with "-" would be read as an option.
  std::string file = (!path.empty() && path[0] == '-') ? "./" + path : path;
  if (mode == TransferMode::kLrzsz) {
    const char* program = protocol == 'X' ? "sx" : protocol == 'Y' ? "sb" : "sz";
    return {program, file};
  }
  std::string command = protocol == 'X' ? "sc" : protocol == 'Y' ? "sb" : "sz";
  return {"dsz", "portx", port_base_text(port) + "," + std::string(irq_text), command, file};
}

int run_transfer(Line* line, const std::vector<std::string>& argv) {
  if (line == nullptr) return run_program(argv);
  const int in_fd = line->input_fd();
  const int out_fd = line->output_fd();
  // The program's messages go to our standard error, unless that is the caller's line.
  UniqueFd null_fd;
  int err_fd = -1;
  if (same_open_file(2, out_fd) || same_open_file(2, in_fd)) {
    null_fd.reset(open_null_for_writing());
    err_fd = null_fd.get();
  }
  SavedLineSettings settings(*line);
  const bool telnet = line->is_telnet();
  // On a pty the program's last bytes could be lost: lrzsz flushes its terminal's queues as
  // it ends, which on a pty throws away what the caller's side has not read yet (ZMODEM's
  // closing "OO"). Through the relay's pipes they are ours to deliver. A serial port has
  // sent everything by then and is handed over as it is.
  const bool relayed = telnet || is_pty(in_fd) || is_pty(out_fd);
  // The driver keeps the line non-blocking, which the transfer program must not see; the
  // relay wants it non-blocking.
  ScopedBlocking in_flags(in_fd, !relayed);
  std::optional<ScopedBlocking> out_flags;
  if (out_fd != in_fd) out_flags.emplace(out_fd, !relayed);
  if (relayed) {
    RelayedLine relayed_line{in_fd, out_fd, {}, {}};
    if (telnet) {
      relayed_line.from_caller =
          [codec = TelnetCodec(TelnetCodec::Mode::kTransfer)](std::string_view bytes) mutable {
            std::string data, no_replies;
            codec.decode(bytes, data, no_replies);
            return data;
          };
      relayed_line.to_caller = telnet_escape;
    }
    return run_relayed(relayed_line, argv, err_fd);
  }
  return run_program(argv, ChildIo{in_fd, out_fd, err_fd});
}

}  // namespace quorvane
