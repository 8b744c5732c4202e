// The connect display: opens the caller's line with the host's port settings and shows the
// opening summary (node, name, where from, phone, upload and download totals), with upload
// credit removal run before the totals are shown.
#pragma once

#include <cstdint>

#include "common/config.h"
#include "common/door_file.h"

namespace quorvane {

struct CallState;
class SerialDriver;

// What the serial driver's open is given.
struct PortSettings {
  int port = 0;
  int interrupt_line = 0;
  int data_bits = 0;
  int parity = 0;
  std::uint32_t speed = 0;
  int flow_control = 0;
};

// A local call (connection speed 0) opens port 0; a remote call the door file's port, its
// configured interrupt line, 8 data bits, no parity, XON/XOFF and RTS/CTS. The speed is the
// door file's port speed when above 2400, else its connection speed.
PortSettings port_settings(const DoorFile& door, const Config& config);

void connect_display(CallState& state, SerialDriver& driver);

}  // namespace quorvane
