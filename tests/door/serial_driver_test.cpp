// The serial driver's ring, flow control and carrier rules, on a scripted line.
#include "door/serial/serial_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "door/serial/line.h"

namespace quorvane {
namespace {

// What passes over the fake line, kept by the test after the driver owns the line.
struct Wire {
  std::string incoming;  // bytes the caller has sent, not yet read by the driver
  std::string sent;      // bytes the driver wrote
  bool carrier = true;
  bool hung_up = false;
  bool hang_up_when_read = false;  // the hang-up stands behind what `incoming` holds
  int waits = 0;
  bool cts = true;
  bool rts = false;
  bool dtr = false;
  int take_overs = 0;
  int hand_backs = 0;
  // Cap on one write_some call. At 2, "hello world" goes out as "he" first; at 0 the line takes
  // nothing but still reports 0, not the -1 of a hang-up.
  std::size_t accept_per_write = 1 << 20;
  PortDescription taken_port;
  std::function<void(Wire&)> on_wait;   // runs whenever the driver waits on the line
  std::function<void(Wire&)> on_write;  // runs after every write
};

// Holds no state of its own: it reads and changes the shared Wire, so a test can still count
// hand-backs after the line object is destroyed.
class FakeLine : public Line {
 public:
  explicit FakeLine(std::shared_ptr<Wire> wire) : w_(std::move(wire)) {}
  void take_over(const PortDescription& port) override {
    ++w_->take_overs;
    w_->taken_port = port;
    w_->dtr = w_->rts = true;
  }
  void hand_back() override { ++w_->hand_backs; }
  bool read_available(std::string& out, std::size_t max) override {
    std::size_t n = std::min(max, w_->incoming.size());
    out.append(w_->incoming, 0, n);
    w_->incoming.erase(0, n);
    if (w_->hang_up_when_read && w_->incoming.empty()) w_->hung_up = true;
    return !w_->hung_up;
  }
  // The timeout is ignored and nothing blocks: events happen only through on_wait. The hook runs
  // before the result is worked out, so bytes it adds count as readable at once.
  bool wait_readable(int) override {
    ++w_->waits;
    if (w_->on_wait) w_->on_wait(*w_);
    return !w_->incoming.empty() || w_->hung_up;
  }
  long write_some(std::string_view bytes, int) override {
    if (w_->hung_up) return -1;
    std::size_t n = std::min(bytes.size(), w_->accept_per_write);
    w_->sent.append(bytes.substr(0, n));
    if (w_->on_write) w_->on_write(*w_);
    return static_cast<long>(n);
  }
  bool carrier_present() override { return w_->carrier && !w_->hung_up; }
  void set_rts(bool on) override { w_->rts = on; }
  bool clear_to_send() override { return w_->cts; }
  bool carrier_needs_asking() const override { return true; }
  int poll_fd() const override { return 42; }
  int input_fd() const override { return 42; }
  int output_fd() const override { return 42; }
  void save_settings() override {}
  void restore_settings() override {}

 private:
  std::shared_ptr<Wire> w_;
};

constexpr int kFlowBoth = 3;

struct DriverOnFakeLine : ::testing::Test {
  std::shared_ptr<Wire> wire = std::make_shared<Wire>();
  SerialDriver driver;
  void open(int port = 1, int flow = kFlowBoth, std::uint32_t speed = 19200) {
    driver.open_on(std::make_unique<FakeLine>(wire), port, 0, 8, 0, speed, flow);
  }
  // data_waiting() also takes in more from the line, so this drains the ring and whatever stands
  // behind it. Without carrier it returns an empty string at once, whatever is still unread.
  std::string read_all() {
    std::string got;
    while (driver.data_waiting()) got.push_back(static_cast<char>(driver.read_byte()));
    return got;
  }
};

TEST(PortDescription, StandardTableAndOtherPorts) {
  struct Case {
    int port, line;
    std::uint16_t base;
    int expected_line;
    std::uint8_t vector, mask;
  };
  const Case cases[] = {
      {1, 0, 0x3F8, 4, 0x0C, 0x10},
      {2, 0, 0x2F8, 3, 0x0B, 0x08},
      {3, 0, 0x3E8, 4, 0x0C, 0x10},
      {4, 0, 0x2E8, 3, 0x0B, 0x08},
      {1, 5, 0x3F8, 5, 0x0D, 0x20},
      {2, 7, 0x2F8, 7, 0x0F, 0x80},
      // Another number is the base address itself; its line is used as given.
      {0x3E8, 5, 0x3E8, 5, 0x0D, 0x20},
      {5, 0, 5, 0, 0x08, 0x01},
  };
  for (const Case& c : cases) {
    PortDescription d = describe_port(c.port, c.line, 8, 0, 2400, kFlowBoth);
    EXPECT_EQ(d.base, c.base) << c.port;
    EXPECT_EQ(d.interrupt_line, c.expected_line) << c.port;
    EXPECT_EQ(d.vector, c.vector) << c.port;
    EXPECT_EQ(d.mask, c.mask) << c.port;
  }
}

TEST(PortDescription, DivisorAndLineSpeed) {
  struct Case {
    std::uint32_t speed;
    std::uint16_t divisor;
    std::uint32_t line_speed;
  };
  // The rows follow 115200 / speed, cut to a whole number and kept within 1 to 65535: 50000 gives
  // 2, so the line speed becomes 115200 / 2 = 57600. Speed 0 stays 0 instead of dividing, and
  // 230400 keeps its own speed although its divisor is 1.
  const Case cases[] = {{0, 0, 0},         {2400, 48, 2400},    {9600, 12, 9600},
                        {14400, 8, 14400}, {19200, 6, 19200},   {38400, 3, 38400},
                        {57600, 2, 57600}, {115200, 1, 115200}, {1200, 96, 1200},
                        {50000, 2, 57600}, {230400, 1, 230400}, {1, 65535, 1}};
  for (const Case& c : cases) {
    PortDescription d = describe_port(1, 0, 8, 0, c.speed, kFlowBoth);
    EXPECT_EQ(d.divisor, c.divisor) << c.speed;
    EXPECT_EQ(d.line_speed, c.line_speed) << c.speed;
  }
}

TEST(PortDescription, FlowControlModes) {
  struct Case {
    int mode;
    bool xon_xoff, rts_cts;
  };
  // The mode is read as bits: 1 turns on XON/XOFF and 2 turns on RTS/CTS. 7 gives the same as 3,
  // so the bit above them changes neither.
  const Case cases[] = {
      {0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}, {7, true, true}};
  for (const Case& c : cases) {
    PortDescription d = describe_port(2, 0, 8, 0, 0, c.mode);
    EXPECT_EQ(d.xon_xoff, c.xon_xoff) << c.mode;
    EXPECT_EQ(d.rts_cts, c.rts_cts) << c.mode;
  }
}

TEST_F(DriverOnFakeLine, PortZeroTouchesNothing) {
  open(0);
  wire->incoming = "abc";
  // With carrier gone and bytes waiting, a driver that looked at the line would report a loss or
  // take the bytes; port 0 must do neither.
  wire->carrier = false;
  EXPECT_FALSE(driver.in_use());
  driver.send_text("hello");
  EXPECT_FALSE(driver.carrier_lost());
  EXPECT_FALSE(driver.data_waiting());
  EXPECT_EQ(driver.read_byte(), 0);
  EXPECT_EQ(driver.poll_fd(), -1);
  driver.close();
  EXPECT_EQ(wire->take_overs, 0);
  EXPECT_EQ(wire->hand_backs, 0);
  EXPECT_EQ(wire->sent, "");
  EXPECT_EQ(wire->incoming, "abc");
}

TEST(SerialDriver, PortZeroNeverReadsTheLineSetting) {
  // A value in none of the accepted forms is a fatal error once parsed, so an open that does not
  // throw shows that port 0 skips the setting.
  setenv("QUORVANE_LINE", "no such line", 1);
  SerialDriver driver;
  EXPECT_NO_THROW(driver.open(0, 0, 0, 0, 0, 0));
  EXPECT_FALSE(driver.in_use());
  unsetenv("QUORVANE_LINE");
}

TEST_F(DriverOnFakeLine, OpenTakesOverAndCloseHandsBackOnce) {
  open(2, kFlowBoth, 14400);
  EXPECT_TRUE(driver.in_use());
  EXPECT_EQ(wire->take_overs, 1);
  EXPECT_EQ(wire->taken_port.base, 0x2F8);
  EXPECT_EQ(wire->taken_port.line_speed, 14400u);
  EXPECT_TRUE(wire->dtr);
  EXPECT_TRUE(wire->rts);
  driver.close();
  driver.close();
  EXPECT_EQ(wire->hand_backs, 1);
  EXPECT_FALSE(driver.in_use());
}

TEST_F(DriverOnFakeLine, DestructorHandsBack) {
  {
    SerialDriver scoped;
    scoped.open_on(std::make_unique<FakeLine>(wire), 1, 0, 8, 0, 2400, kFlowBoth);
  }
  EXPECT_EQ(wire->hand_backs, 1);
}

TEST_F(DriverOnFakeLine, SendsAndReadsInOrder) {
  open();
  driver.send_text("Connect Node -=> 1\n\r");
  EXPECT_EQ(wire->sent, "Connect Node -=> 1\n\r");
  wire->incoming = "\x1b[A";
  EXPECT_EQ(read_all(), "\x1b[A");
  // A real zero byte reads the same, so callers have to ask data_waiting() or waiting() before
  // they read.
  EXPECT_EQ(driver.read_byte(), 0);  // empty ring
}

TEST_F(DriverOnFakeLine, XoffPausesSendingUntilXonAndNeitherIsStored) {
  open();
  // The literal is split because b is a hex digit and would otherwise join the escape. The b
  // behind the XOFF is still stored, since XOFF stops our sending and not the caller's input.
  wire->incoming =
      "a\x13"
      "b";
  int waits = 0;
  // Two waits bring nothing and the third brings the XON, so the driver must go on waiting. The ==
  // keeps the XON and c from being added twice.
  wire->on_wait = [&](Wire& w) {
    if (++waits == 3)
      w.incoming +=
          "\x11"
          "c";
  };
  driver.send_text("hello");
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(wire->sent, "hello");
  EXPECT_EQ(read_all(), "abc");
}

TEST_F(DriverOnFakeLine, WithoutXonXoffTheBytesAreData) {
  open(1, 2);
  wire->incoming = "\x13\x11";
  driver.send_text("x");
  EXPECT_EQ(wire->sent, "x");
  EXPECT_EQ(read_all(), "\x13\x11");
}

TEST_F(DriverOnFakeLine, CarrierLostWhilePausedGivesUp) {
  open();
  wire->incoming = "\x13";
  // The send must check carrier again after a wait, or it would loop here for an XON that never
  // comes.
  wire->on_wait = [](Wire& w) { w.carrier = false; };
  driver.send_text("hello");
  EXPECT_EQ(wire->sent, "");
  EXPECT_TRUE(driver.carrier_lost());
}

TEST_F(DriverOnFakeLine, WaitsForClearToSend) {
  open();
  wire->cts = false;
  int waits = 0;
  wire->on_wait = [&](Wire& w) {
    if (++waits == 2) w.cts = true;
  };
  driver.send_text("go");
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(wire->sent, "go");
}

TEST_F(DriverOnFakeLine, ClearToSendIgnoredWithoutRtsCts) {
  open(1, 1);
  wire->cts = false;
  driver.send_text("go");
  EXPECT_EQ(wire->sent, "go");
}

TEST_F(DriverOnFakeLine, CarrierLostMidTextDropsTheRest) {
  open();
  wire->accept_per_write = 2;
  // The first write takes "he", then carrier drops, and "llo world" is discarded rather than
  // queued. That is why the later "ok" follows directly and gives "heok".
  wire->on_write = [](Wire& w) { w.carrier = false; };
  driver.send_text("hello world");
  EXPECT_EQ(wire->sent, "he");
  wire->carrier = true;  // a later text goes out whole again
  wire->on_write = nullptr;
  driver.send_text("ok");
  EXPECT_EQ(wire->sent, "heok");
}

TEST_F(DriverOnFakeLine, HangUpIsCarrierLossForGood) {
  open();
  wire->incoming = "k";
  wire->hung_up = true;
  EXPECT_FALSE(driver.data_waiting());
  EXPECT_TRUE(driver.carrier_lost());
  driver.send_text("lost");
  EXPECT_EQ(wire->sent, "");
}

TEST_F(DriverOnFakeLine, DataWaitingIsFalseWithoutCarrier) {
  open();
  wire->incoming = "k";
  wire->carrier = false;
  EXPECT_FALSE(driver.data_waiting());
  EXPECT_TRUE(driver.carrier_lost());
}

TEST_F(DriverOnFakeLine, StopsTheSenderAbove1536AndLetsItGoBelow512) {
  open();
  // One byte past 1536: the driver sends XOFF and drops RTS, as mode 3 uses both. The gap down to
  // 512 keeps it from switching back and forth around a single level.
  wire->incoming = std::string(1537, 'x');
  ASSERT_TRUE(driver.data_waiting());
  EXPECT_EQ(driver.waiting(), 1537);
  EXPECT_EQ(wire->sent, "\x13");
  EXPECT_FALSE(wire->rts);
  while (driver.waiting() > 512) driver.read_byte();
  EXPECT_EQ(wire->sent, "\x13");  // 512 waiting is not below 512
  EXPECT_FALSE(wire->rts);
  // The step from 512 to 511 releases the sender, with one XON and RTS raised again. Emptying the
  // ring after that sends no second XON.
  driver.read_byte();
  EXPECT_EQ(driver.waiting(), 511);
  EXPECT_EQ(wire->sent, "\x13\x11");
  EXPECT_TRUE(wire->rts);
  read_all();
  EXPECT_EQ(wire->sent, "\x13\x11");
}

TEST_F(DriverOnFakeLine, XoffThatCouldNotGoOutIsSentAtTheNextLook) {
  open(1, 1);
  wire->accept_per_write = 0;  // the line takes nothing for now
  wire->incoming = std::string(1537, 'x');
  ASSERT_TRUE(driver.data_waiting());
  EXPECT_EQ(wire->sent, "");
  wire->accept_per_write = 1 << 20;
  ASSERT_TRUE(driver.data_waiting());
  EXPECT_EQ(wire->sent, "\x13");
  read_all();
  EXPECT_EQ(wire->sent, "\x13\x11");
}

TEST_F(DriverOnFakeLine, XonBehindAFullRingEndsThePauseAndNoByteIsLost) {
  open(1, 1);
  // 2048 bytes fill the ring and 52 stand behind the XON. The send has to look past a full ring to
  // find that XON, and keep any data it meets on the way, or it would wait forever.
  const std::string data(2100, 'x');
  wire->incoming = "\x13" + data.substr(0, 2048) + "\x11" + data.substr(2048);
  ASSERT_TRUE(driver.data_waiting());
  ASSERT_TRUE(driver.data_waiting());
  ASSERT_EQ(driver.waiting(), kReceiveRingSize);
  driver.send_text("hi");  // waits for the XON that stands behind the full ring
  // The 0x13 is the driver's own XOFF, sent because the ring passed 1536; its XON follows once
  // read_all() brings the ring below 512.
  EXPECT_EQ(wire->sent, "\x13hi");
  EXPECT_EQ(read_all(), data);
  EXPECT_EQ(wire->sent, "\x13hi\x11");
}

TEST_F(DriverOnFakeLine, AtThresholdNothingIsSent) {
  open();
  wire->incoming = std::string(1536, 'x');
  ASSERT_TRUE(driver.data_waiting());
  EXPECT_EQ(wire->sent, "");
  EXPECT_TRUE(wire->rts);
}

TEST_F(DriverOnFakeLine, MoreThanTheRingHoldsStaysInTheLineUnlost) {
  open(1, 0);
  std::string burst;
  // Letters 2048 places apart differ, as 2048 is 20 more than a multiple of 26, so a stale or
  // misplaced byte after the ring wraps shows in the comparison.
  for (int i = 0; i < 5000; ++i) burst.push_back(static_cast<char>('a' + i % 26));
  wire->incoming = burst;
  ASSERT_TRUE(driver.data_waiting());
  EXPECT_EQ(driver.waiting(), kReceiveRingSize);
  EXPECT_EQ(read_all(), burst);  // the ring wraps and takes in the rest as room comes
}

TEST_F(DriverOnFakeLine, FloodOfAStoppedLineLosesOnlyTheCallersBytesAndTheHangUpIsSeen) {
  open(1, 1);
  // XOFF, more than the ring and the held bytes together, then the hang-up behind it all.
  wire->incoming = "\x13" + std::string(70000, 'x');
  wire->hang_up_when_read = true;
  wire->on_wait = [](Wire& w) {
    if (w.waits > 1000) w.carrier = false;  // a driver that never looks ends the test anyway
  };
  alarm(20);  // a send that never looks at the line again would hang here
  driver.send_text("hi");
  alarm(0);
  EXPECT_TRUE(driver.carrier_lost());
  // Fewer than 100 waits shows that the hang-up ended the send: the hook's own carrier drop needs
  // more than 1000.
  EXPECT_LT(wire->waits, 100);
  EXPECT_EQ(wire->sent, "\x13");  // our XOFF; "hi" waited for an XON that never came
  EXPECT_EQ(read_all(), "");      // no carrier: nothing more is taken
}

TEST_F(DriverOnFakeLine, IdleLimitGivesUpASendTheCallerHoldsUp) {
  open(1, 1);
  driver.set_idle_limit(1);
  wire->incoming = "\x13";  // stopped, and never started again
  // A steady clock is not moved by changes to the system time. The fake wait returns at once, so
  // the limit has to be measured in elapsed seconds and not in waits. The wire's carrier stays
  // true throughout: reaching the limit is itself reported as a carrier loss.
  const auto start = std::chrono::steady_clock::now();
  driver.send_text("hi");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(driver.carrier_lost());
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(wire->sent, "");
}

}  // namespace
}  // namespace quorvane
