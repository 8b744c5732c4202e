// The serial driver: a 2048-byte receive ring with XON/XOFF and RTS/CTS flow control, on top
// of a line (door/serial/line.h) that moves the bytes and reports carrier.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quorvane {

class Line;

constexpr int kReceiveRingSize = 2048;
constexpr int kStopSenderAbove = 1536;  // XOFF sent and RTS dropped above this many waiting
constexpr int kStartSenderBelow = 512;  // XON sent and RTS raised below this many waiting
constexpr unsigned char kXon = 17;
constexpr unsigned char kXoff = 19;

// The port as the board's hosts and DSZ know it: the standard-port table's base address and
// interrupt line, the interrupt vector and controller mask bit, speed and flow control.
struct PortDescription {
  int port = 0;            // 0: no port
  std::uint16_t base = 0;  // I/O address of the UART
  int interrupt_line = 0;
  std::uint8_t vector = 0;       // 8 + interrupt line
  std::uint8_t mask = 0;         // 1 << interrupt line
  std::uint32_t speed = 0;       // as given; 0 leaves the line's speed and format alone
  std::uint16_t divisor = 0;     // 115200 / speed, at least 1
  std::uint32_t line_speed = 0;  // bits per second the line is set to
  int data_bits = 8;
  int parity = 0;
  bool xon_xoff = false;
  bool rts_cts = false;
};

// The UART's I/O address of a port number: 0x3F8, 0x2F8, 0x3E8, 0x2E8 for ports 1 to 4 (the
// standard-port table), the number itself (its low 16 bits) for any other.
std::uint16_t port_base_address(int port);

// Ports 1..4 take the table's base and (for interrupt line 0) its line; any other port
// number is the base address itself with the line unchanged.
PortDescription describe_port(int port, int interrupt_line, int data_bits, int parity,
                              std::uint32_t speed, int flow_control);
// 115200 / speed rounded down, kept within 1..65535; 0 for speed 0.
std::uint16_t divisor_for_speed(std::uint32_t speed);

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
  void open_on(std::unique_ptr<Line> line, int port, int interrupt_line, int data_bits, int parity,
               std::uint32_t speed, int flow_control);
  // Puts the line back as open found it. Safe to call more than once.
  void close();

  bool in_use() const;
  // Drains the line first, so bytes that arrived since the last look count.
  bool data_waiting();
  unsigned char read_byte();  // 0 when nothing waits
  bool carrier_lost();
  // Gives up, dropping the rest of the text, when the carrier is lost, and with an idle limit
  // when the caller has let no byte go out for that long (the line then counts as lost).
  void send_text(std::string_view text);
  void set_idle_limit(int seconds) { idle_seconds_ = seconds; }  // 0: no limit

  // For the key wait: the descriptor to poll for received bytes (-1 with no port), how long
  // one poll may block before the carrier must be asked for again (-1: no limit, the line
  // reports a drop through poll itself), and the "receive interrupt": drains what the line
  // holds into the ring. Check data_waiting() before blocking: bytes already in the ring do
  // not wake poll().
  int poll_fd() const;
  int poll_timeout_ms() const;
  void receive();
  Line* line();

  const PortDescription& port() const;
  int waiting() const;  // bytes in the ring

 private:
  struct State;
  bool send_bytes(std::string_view bytes);
  void take_in(bool look_for_xon);  // receive(); past a full ring too when looking for XON
  void store_held();
  void wait_a_moment(int timeout_ms);

  std::unique_ptr<State> s_;
  int idle_seconds_ = 0;
};

}  // namespace quorvane
