#include "door/serial/serial_driver.h"

#include <chrono>
#include <string>

#include "door/serial/line.h"
#include "platform/ending.h"
#include "platform/poller.h"

namespace quorvane {

namespace {

struct StandardPort {
  std::uint16_t base;
  int interrupt_line;
};
constexpr std::array<StandardPort, 5> kStandardPorts = {
    {{0, 0}, {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}}};

// How long one wait inside a send lasts before the carrier is looked at again.
constexpr int kSendWaitMs = 100;
// Modem status (CTS, DCD) has no descriptor to wait on; it is asked for this often.
constexpr int kModemStatusPollMs = 20;
constexpr int kCarrierPollMs = 200;
// How many of the caller's bytes a send paused by XOFF keeps past a full ring while it looks
// for XON; what the caller sends beyond that is dropped, so a hang-up behind it is still seen.
constexpr std::size_t kHeldLimit = 65536;
constexpr std::size_t kDropChunk = 4096;

}  // namespace

std::uint16_t port_base_address(int port) {
  if (port >= 1 && port <= 4) return kStandardPorts[static_cast<std::size_t>(port)].base;
  return static_cast<std::uint16_t>(port);
}

std::uint16_t divisor_for_speed(std::uint32_t speed) {
  if (speed == 0) return 0;
  std::uint32_t divisor = 115200 / speed;
  if (divisor < 1) divisor = 1;
  if (divisor > 65535) divisor = 65535;
  return static_cast<std::uint16_t>(divisor);
}

PortDescription describe_port(int port, int interrupt_line, int data_bits, int parity,
                              std::uint32_t speed, int flow_control) {
  PortDescription d;
  d.port = port;
  if (port == 0) return d;
  d.xon_xoff = flow_control != 0 && flow_control != 2;
  d.rts_cts = flow_control != 0 && flow_control != 1;
  d.base = port_base_address(port);
  const bool standard = port >= 1 && port <= 4;
  d.interrupt_line = standard && interrupt_line == 0
                         ? kStandardPorts[static_cast<std::size_t>(port)].interrupt_line
                         : interrupt_line;
  d.vector = static_cast<std::uint8_t>(8 + d.interrupt_line);
  d.mask = d.interrupt_line >= 0 && d.interrupt_line < 8
               ? static_cast<std::uint8_t>(1u << d.interrupt_line)
               : 0;
  d.speed = speed;
  d.divisor = divisor_for_speed(speed);
  // A line here can go faster than the UART's clock allows; such a speed is set as given.
  d.line_speed = speed == 0 ? 0 : speed > 115200 ? speed : 115200 / d.divisor;
  d.data_bits = data_bits;
  d.parity = parity;
  return d;
}

struct SerialDriver::State {
  PortDescription port;
  std::unique_ptr<Line> line;
  std::unique_ptr<LineSignals> signals;
  std::array<unsigned char, kReceiveRingSize> ring{};
  int write_position = 0;
  int read_position = 0;
  int count = 0;
  bool paused = false;     // the caller sent XOFF and no XON since
  bool xoff_sent = false;  // this side sent XOFF and no XON since
  bool rts_raised = true;
  bool hung_up = false;  // the line reported a hang-up; it does not come back
  // The caller's bytes read past a full ring while a send waited for XON, in order; they
  // enter the ring as the reader makes room.
  std::string held;
};

SerialDriver::SerialDriver() : s_(std::make_unique<State>()) {}

SerialDriver::~SerialDriver() { close(); }

void SerialDriver::open(int port, int interrupt_line, int data_bits, int parity,
                        std::uint32_t speed, int flow_control) {
  if (port == 0) return;
  std::unique_ptr<Line> line = open_line(line_setting_from_environment(), port);
  open_on(std::move(line), port, interrupt_line, data_bits, parity, speed, flow_control);
}

void SerialDriver::open_on(std::unique_ptr<Line> line, int port, int interrupt_line, int data_bits,
                           int parity, std::uint32_t speed, int flow_control) {
  close();
  if (port == 0 || !line) return;
  State fresh;
  fresh.port = describe_port(port, interrupt_line, data_bits, parity, speed, flow_control);
  fresh.signals = std::make_unique<LineSignals>();
  line->take_over(fresh.port);
  fresh.line = std::move(line);
  *s_ = std::move(fresh);
}

void SerialDriver::close() {
  if (!s_->line) return;
  s_->line->hand_back();
  if (s_->hung_up || LineSignals::hangup_noted()) s_->signals->keep_ignoring_hangup();
  s_->line.reset();
  s_->signals.reset();
  *s_ = State{};
}

bool SerialDriver::in_use() const { return s_->line != nullptr; }

void SerialDriver::store_held() {
  State& s = *s_;
  std::size_t taken = 0;
  while (taken < s.held.size() && s.count < kReceiveRingSize) {
    if (s.write_position == kReceiveRingSize) s.write_position = 0;
    s.ring[s.write_position++] = static_cast<unsigned char>(s.held[taken++]);
    ++s.count;
  }
  s.held.erase(0, taken);
}

void SerialDriver::receive() { take_in(false); }

void SerialDriver::take_in(bool look_for_xon) {
  State& s = *s_;
  if (!s.line) return;
  store_held();
  if (s.hung_up) return;
  std::size_t room = static_cast<std::size_t>(kReceiveRingSize - s.count);
  if (room == 0) {
    // The rest stays in the line until the reader makes room; only a send paused by XOFF
    // reads on, so that the caller's XON (or hang-up) is not stuck behind bytes nobody reads
    // meanwhile.
    if (!look_for_xon) return;
    room = s.held.size() < kHeldLimit ? kHeldLimit - s.held.size() : kDropChunk;
  }
  std::string got;
  bool open = s.line->read_available(got, room);
  for (char ch : got) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (s.port.xon_xoff && c == kXoff) {
      s.paused = true;
    } else if (s.port.xon_xoff && c == kXon) {
      s.paused = false;
    } else if (s.held.size() < kHeldLimit) {
      s.held.push_back(static_cast<char>(c));
    }  // else: a flood of a stopped line; only the caller's own bytes are lost
  }
  store_held();
  if (!open) s.hung_up = true;
  if (s.port.xon_xoff && !s.xoff_sent && s.count > kStopSenderAbove) {
    // Like the receive interrupt, this goes out even while the caller has paused us.
    // XOFF counts as sent only once it went out; a line that takes nothing yet is tried
    // again at the next look, so the caller is stopped and no XON goes out unasked.
    const char xoff = static_cast<char>(kXoff);
    const long n = s.line->write_some(std::string_view(&xoff, 1), kSendWaitMs);
    if (n < 0) s.hung_up = true;
    if (n > 0) s.xoff_sent = true;
  }
  if (s.port.rts_cts && s.count > kStopSenderAbove && s.rts_raised) {
    s.line->set_rts(false);
    s.rts_raised = false;
  }
}

bool SerialDriver::data_waiting() {
  if (!in_use()) return false;
  receive();
  if (carrier_lost()) return false;
  return s_->count > 0;
}

unsigned char SerialDriver::read_byte() {
  State& s = *s_;
  if (!s.line) return 0;
  if (s.count == 0) receive();
  if (s.count == 0) return 0;
  if (s.read_position == kReceiveRingSize) s.read_position = 0;
  --s.count;
  unsigned char c = s.ring[s.read_position++];
  if (s.xoff_sent && s.count < kStartSenderBelow) {
    s.xoff_sent = false;
    const char xon = static_cast<char>(kXon);
    send_bytes(std::string_view(&xon, 1));
  }
  if (s.port.rts_cts && s.count < kStartSenderBelow && !s.rts_raised) {
    s.line->set_rts(true);
    s.rts_raised = true;
  }
  return c;
}

bool SerialDriver::carrier_lost() {
  State& s = *s_;
  if (!s.line) return false;
  if (LineSignals::hangup_noted()) s.hung_up = true;
  if (s.hung_up) return true;
  return !s.line->carrier_present();
}

void SerialDriver::wait_a_moment(int timeout_ms) {
  State& s = *s_;
  if (s.count < kReceiveRingSize || s.paused) {
    if (s.line->wait_readable(timeout_ms)) take_in(s.paused);
  } else {
    Poller().wait(timeout_ms);  // the ring is full: nothing can be taken in meanwhile
  }
}

bool SerialDriver::send_bytes(std::string_view bytes) {
  State& s = *s_;
  if (!s.line) return true;
  std::size_t sent = 0;
  auto last_progress = std::chrono::steady_clock::now();
  while (sent < bytes.size()) {
    receive();  // an XOFF that came in stops us before the next byte
    if (carrier_lost()) return false;
    if (idle_seconds_ > 0 &&
        std::chrono::steady_clock::now() - last_progress > std::chrono::seconds(idle_seconds_)) {
      s.hung_up = true;  // a caller who has held every byte up that long is gone
      return false;
    }
    if (s.port.rts_cts && !s.line->clear_to_send()) {
      wait_a_moment(kModemStatusPollMs);
      continue;
    }
    if (s.paused) {
      wait_a_moment(s.line->carrier_needs_asking() ? kModemStatusPollMs : kSendWaitMs);
      continue;
    }
    long n = s.line->write_some(bytes.substr(sent), kSendWaitMs);
    if (n < 0) {
      s.hung_up = true;
      return false;
    }
    if (n > 0) last_progress = std::chrono::steady_clock::now();
    sent += static_cast<std::size_t>(n);
  }
  return !carrier_lost();
}

void SerialDriver::send_text(std::string_view text) {
  if (!in_use()) return;
  send_bytes(text);  // on a lost carrier the rest of the text is dropped
}

int SerialDriver::poll_fd() const { return s_->line ? s_->line->poll_fd() : -1; }

int SerialDriver::poll_timeout_ms() const {
  if (!s_->line) return -1;
  return s_->line->carrier_needs_asking() ? kCarrierPollMs : -1;
}

Line* SerialDriver::line() { return s_->line.get(); }

const PortDescription& SerialDriver::port() const { return s_->port; }

int SerialDriver::waiting() const { return s_->count; }

}  // namespace quorvane
