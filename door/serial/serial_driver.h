// The serial driver: a 2048-byte receive ring with XON/XOFF and RTS/CTS flow control, on top
// of a line (door/serial/line.h) that moves the bytes and reports carrier.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace quorvane {

class Line;

class SerialDriver {
 public:
  SerialDriver();
  ~SerialDriver();  // closes
  SerialDriver(const SerialDriver&) = delete;
  SerialDriver& operator=(const SerialDriver&) = delete;

  // Port 0: no port, every operation a no-op. Otherwise opens the line chosen by
  // QUORVANE_LINE for that port (throws FatalError on an unusable setting).
  void open(int port, int interrupt_line, int data_bits, int parity, std::uint32_t speed,
            int flow_control);
  // Opens on a given line (tests, and hosts that hand one over).
  void open_on(std::unique_ptr<Line> line, int port, int interrupt_line, int data_bits,
               int parity, std::uint32_t speed, int flow_control);
  void close();

  bool in_use() const;
  bool data_waiting();
  unsigned char read_byte();
  bool carrier_lost();
  void send_text(std::string_view text);

  // For the key wait: the descriptor to poll for received bytes (-1 with no port), and the
  // "receive interrupt": drains what the line holds into the ring.
  int poll_fd() const;
  void receive();
  Line* line();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quorvane
