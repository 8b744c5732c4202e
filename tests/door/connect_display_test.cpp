// The connect display: the port settings it opens with, and the six lines exactly as the
// caller's terminal receives them.
#include "door/connect_display.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "door/call_state.h"
#include "door/serial/serial_driver.h"
#include "door/terminal/terminal.h"
#include "platform/error.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

TEST(PortSettings, FromTheDoorFileAndConfiguration) {
  struct Case {
    const char *line5, *line6, *line20;
    float com_irq2;
    PortSettings expected;
  };
  const Case cases[] = {
      {"0", "2", "19200", 5, {0, 0, 0, 0, 19200, 0}},     // local call: no port
      {"2400", "2", "19200", 0, {2, 0, 8, 0, 19200, 3}},  // line 20 above 2400
      {"1200", "1", "2400", 0, {1, 0, 8, 0, 1200, 3}},    // 2400 is not above 2400
      {"14400", "1", "", 0, {1, 0, 8, 0, 14400, 3}},
      {"9600", "2", "", 5, {2, 5, 8, 0, 9600, 3}},          // COM2IRQ 5
      {"9600", "2.5", "", 5, {2, 5, 8, 0, 9600, 3}},        // halves to even
      {"9600", "7", "38400.5", 5, {7, 0, 8, 0, 38400, 3}},  // no configured line past 4
  };
  for (const Case& c : cases) {
    DoorFile door;
    door.line(DoorLine::kConnectionSpeed) = c.line5;
    door.line(DoorLine::kPortNumber) = c.line6;
    door.line(DoorLine::kPortSpeed) = c.line20;
    Config config;
    config.com_irq[2] = c.com_irq2;
    // Fractions are rounded with halves going to the even number, so port 2.5 becomes 2 and speed
    // 38400.5 becomes 38400.
    PortSettings s = port_settings(door, config);
    // Names the failing row by its three door lines, since the rows share one set of checks.
    SCOPED_TRACE(std::string(c.line5) + "/" + c.line6 + "/" + c.line20);
    EXPECT_EQ(s.port, c.expected.port);
    EXPECT_EQ(s.interrupt_line, c.expected.interrupt_line);
    EXPECT_EQ(s.data_bits, c.expected.data_bits);
    EXPECT_EQ(s.parity, c.expected.parity);
    EXPECT_EQ(s.speed, c.expected.speed);
    EXPECT_EQ(s.flow_control, c.expected.flow_control);
  }
}

// A call in a scratch directory whose caller's line is a socket pair (QUORVANE_LINE=fd:N).
struct ConnectDisplay : ::testing::Test {
  testing::ScratchDir dir;
  testing::InDirectory in_dir{dir.path()};
  int caller = -1;
  int door_side = -1;
  SerialDriver driver;
  std::string transcript;
  // Built on a driver that is not open yet; connect_display opens it, which is why each test
  // passes the driver along with the state.
  Terminal terminal{nullptr, &driver, &transcript};
  CallState state;

  void SetUp() override {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    door_side = sv[0];
    caller = sv[1];
    setenv("QUORVANE_LINE", ("fd:" + std::to_string(door_side)).c_str(), 1);
    state.terminal = &terminal;
    state.notice_directory = dir.path() + "/";
    DoorFile& d = state.door;
    d.line(DoorLine::kUserName) = "JOHN DOE";
    d.line(DoorLine::kConnectionSpeed) = "2400";
    d.line(DoorLine::kPortNumber) = "1";
    d.line(DoorLine::kHostDirectory) = dir.path() + "/";
    d.line(DoorLine::kFilesUploaded) = "7";
    d.line(DoorLine::kFilesDownloaded) = "12";
    d.line(DoorLine::kPortSpeed) = "19200";
    d.line(DoorLine::kConnectNode) = "3";
    d.line(DoorLine::kKilobytesUploaded) = "1234";
    d.line(DoorLine::kKilobytesDownloaded) = "56";
    d.line(DoorLine::kPhoneNumber) = "555-1212";
    d.line(DoorLine::kCallingFrom) = "Springfield";
  }
  void TearDown() override {
    driver.close();
    unsetenv("QUORVANE_LINE");
    close(caller);
    close(door_side);
  }
  std::string received() {
    terminal.flush();  // the screen update leaves whole
    std::string got;
    char buf[4096];
    for (;;) {
      pollfd p{caller, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) break;  // the display has been sent whole before this
      ssize_t n = read(caller, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
};

// No colour sequences have been built on this terminal, so the labels and values arrive as bare
// text.
TEST_F(ConnectDisplay, PlainLines) {
  connect_display(state, driver);
  EXPECT_TRUE(driver.in_use());
  EXPECT_EQ(received(),
            "Connect Node -=> 3\n\r"
            "User Name ----=> JOHN DOE\n\r"
            "Calling From -=> Springfield\n\r"
            "Phone Number -=> 555-1212\n\r"
            "Uploads ------=> 7 Files = 1,234,000 Bytes.\n\r"
            "Downloads ----=> 12 Files = 56,000 Bytes.\n\r");
}

// Label, value and unit words are separate pieces, each with its own colour and reset, and the
// line ends fall outside them. The node and totals lines have white labels, the lines about the
// caller blue ones.
TEST_F(ConnectDisplay, ColourSequences) {
  terminal.build_colour_sequences();
  connect_display(state, driver);
  const std::string e = "\x1b[";
  const std::string white = e + "1;37;40m", yellow = e + "1;33;40m", blue = e + "1;37;44m",
                    reset = e + "0m";
  EXPECT_EQ(received(), white + "Connect Node -=> " + reset + yellow + "3" + reset + "\n\r" + blue +
                            "User Name ----=> " + reset + yellow + "JOHN DOE" + reset + "\n\r" +
                            blue + "Calling From -=> " + reset + yellow + "Springfield" + reset +
                            "\n\r" + blue + "Phone Number -=> " + reset + yellow + "555-1212" +
                            reset + "\n\r" + white + "Uploads ------=> " + reset + yellow + "7" +
                            reset + white + " Files = " + reset + yellow + "1,234,000" + reset +
                            white + " Bytes." + reset + "\n\r" + white + "Downloads ----=> " +
                            reset + yellow + "12" + reset + white + " Files = " + reset + yellow +
                            "56,000" + reset + white + " Bytes." + reset + "\n\r");
}

// The node and the file counts are shown as they stand, so "0007" keeps its zeros. The kilobyte
// lines are read as numbers, and both an empty line and "lots" count as 0.
TEST_F(ConnectDisplay, EmptyAndOddLines) {
  state.door.line(DoorLine::kConnectNode) = "";
  state.door.line(DoorLine::kKilobytesUploaded) = "";
  state.door.line(DoorLine::kKilobytesDownloaded) = "lots";
  state.door.line(DoorLine::kFilesUploaded) = "0007";
  connect_display(state, driver);
  const std::string got = received();
  EXPECT_NE(got.find("Connect Node -=> \n\r"), std::string::npos) << got;
  EXPECT_NE(got.find("Uploads ------=> 0007 Files = 0 Bytes.\n\r"), std::string::npos) << got;
  EXPECT_NE(got.find("Downloads ----=> 12 Files = 0 Bytes.\n\r"), std::string::npos) << got;
}

// The entry takes 2 files and 500 kilobytes away from this caller: 7 - 2 = 5 files and (1234 -
// 500) * 1000 = 734,000 bytes. It must be applied before the upload line is written.
TEST_F(ConnectDisplay, UploadTotalsShownAfterCreditRemoval) {
  testing::write_bytes(dir.file("VORNAXIL.RMV"), "JOHN DOE:2:500:bad upload\r\n");
  connect_display(state, driver);
  EXPECT_NE(received().find("Uploads ------=> 5 Files = 734,000 Bytes.\n\r"), std::string::npos);
}

// Speed 0 marks a local call. The lines still go to the transcript, but the driver stays closed
// and the socket receives nothing.
TEST_F(ConnectDisplay, LocalCallOpensNoPort) {
  state.door.line(DoorLine::kConnectionSpeed) = "0";
  setenv("QUORVANE_LINE", "no such line", 1);  // never looked at
  connect_display(state, driver);
  EXPECT_FALSE(driver.in_use());
  EXPECT_EQ(received(), "");
  EXPECT_NE(transcript.find("User Name ----=> JOHN DOE\n"), std::string::npos) << transcript;
}

// Opening the port comes before the first line of the display, so a failure leaves the transcript
// empty and the driver unused.
TEST_F(ConnectDisplay, PortWithoutADeviceEndsTheCallBeforeAnythingIsShown) {
  setenv("QUORVANE_LINE", "com", 1);
  state.door.line(DoorLine::kPortNumber) = "5";
  EXPECT_THROW(connect_display(state, driver), FatalError);
  EXPECT_EQ(transcript, "");
  EXPECT_FALSE(driver.in_use());
}

}  // namespace
}  // namespace quorvane
