// Running the file-transfer program of a queued download on the caller's line: lrzsz's sx, sb
// or sz (QUORVANE_TRANSFER=lrzsz, the default) or a DSZ-compatible program with DSZ's command
// line (QUORVANE_TRANSFER=dsz), always from an argument vector. The program gets the line as
// its standard input and output; a telnet line is relayed through a pipe pair that escapes
// 0xFF towards the caller and takes telnet commands out of what the caller sends, and a pty
// line through the same pipes unchanged (see run_transfer).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

class Line;

enum class TransferMode { kLrzsz, kDsz };
// From QUORVANE_TRANSFER; any other value is a FatalError naming the setting.
TransferMode transfer_mode();

// What the sysop is told when `program` (argv[0] of a transfer) is not on PATH: where it
// comes from.
std::string transfer_program_missing_text(const std::string& program);

// The caller's port number from the door file's port number: rounded, halves to even; a value no
// int holds (or no number at all) is 0, as the serial driver takes it.
int port_number(double door_value);

// DSZ's port text: "3f8", "2f8", "3e8", "2e8" for ports 1 to 4; any other number is taken as
// the base address itself, as the serial driver does, and written in hexadecimal.
std::string port_base_text(int port);

// The argument vector that sends `path` with protocol key X, Y or Z. `irq_text` is the port's
// interrupt number as written in DSZ's port argument (dsz mode only).
std::vector<std::string> transfer_arguments(TransferMode mode, char protocol, int port,
                                            std::string_view irq_text, const std::string& path);

// Runs the program with the line as its standard input and output and waits for it (with no
// line, on the program's own standard input and output). Serial ports, sockets and pipes are
// handed to it as they are; telnet and pty lines go through the relay. The line's settings and
// descriptor flags are saved before and put back after. Returns the exit status (-1 when it could
// not be started); the caller does not judge it.
int run_transfer(Line* line, const std::vector<std::string>& argv);

}  // namespace quorvane
