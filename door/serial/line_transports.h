// What the line transports share (line.cpp's descriptor lines, telnet_line.cpp's telnet
// session over one): how much goes to the kernel per write, and the telnet session's maker.
#pragma once

#include <cstddef>
#include <memory>

#include "door/serial/line.h"
#include "door/serial/serial_driver.h"

namespace quorvane {

// Bytes handed to the kernel per write on a line with XON/XOFF, so that the caller's XOFF
// stops us soon; without it a screen update (a few hundred bytes) goes in one write.
constexpr std::size_t kWriteChunk = 256;
constexpr std::size_t kScreenWrite = 4096;
inline std::size_t write_size_for(const PortDescription& port) {
  return port.xon_xoff ? kWriteChunk : kScreenWrite;
}

// A telnet session on the descriptor line `raw`: IAC work in both directions.
std::unique_ptr<Line> telnet_line_over(std::unique_ptr<Line> raw);

}  // namespace quorvane
