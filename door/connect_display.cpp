/*
 * Opens the caller's line from the door file and configuration, then shows who is calling and the
 * upload and download totals. port_settings only works out values, and connect_display passes them
 * to the driver before anything is shown, so that the first line can already reach a remote
 * caller. The upload credit is removed between the caller's details and the totals, because that
 * step may change the counts in the door lines.
 */
#include "door/connect_display.h"

#include <limits>
#include <string>

#include "common/numbers.h"
#include "door/call_state.h"
#include "door/serial/serial_driver.h"
#include "door/terminal/terminal.h"
#include "door/upload_removal.h"

namespace quorvane {

namespace {

constexpr const char* kConnectNodeLabel = "Connect Node -=> ";
constexpr const char* kUserNameLabel = "User Name ----=> ";
constexpr const char* kCallingFromLabel = "Calling From -=> ";
constexpr const char* kPhoneNumberLabel = "Phone Number -=> ";
constexpr const char* kUploadsLabel = "Uploads ------=> ";
constexpr const char* kDownloadsLabel = "Downloads ----=> ";
constexpr const char* kFilesText = " Files = ";
constexpr const char* kBytesText = " Bytes.";

constexpr int kDataBits = 8;
constexpr int kNoParity = 0;
constexpr int kBothFlowControls = 3;

// A rounded value for a setting that a 32-bit or int field holds; out of range is 0.
long long rounded_within(double value, long long low, long long high) {
  double r = round_half_even(value);
  // The test is written as a negation so that a NaN, which fails both comparisons, also gives 0
  // instead of reaching the cast.
  if (!(r >= static_cast<double>(low) && r <= static_cast<double>(high))) return 0;
  return static_cast<long long>(r);
}

// A door line's kilobytes as bytes, grouped.
std::string grouped_bytes(const DoorFile& door, DoorLine line) {
  return group_thousands(double_text(door.value(line) * 1000, NumberForm::kLeadingBlank));
}

void show_label_and_value(Terminal& terminal, const char* label, Style label_style,
                          const std::string& value) {
  terminal.show(label, label_style, false);
  terminal.show(value, Style::kYellow, true);
}

void show_totals(Terminal& terminal, const char* label, const DoorFile& door, DoorLine files_line,
                 DoorLine kilobytes_line) {
  terminal.show(label, Style::kBrightWhite, false);
  // The file count is shown as the door line's own text; only the kilobytes are converted, so 250
  // appears as 250000 bytes with grouping.
  terminal.show(door.line(files_line), Style::kYellow, false);
  terminal.show(kFilesText, Style::kBrightWhite, false);
  terminal.show(grouped_bytes(door, kilobytes_line), Style::kYellow, false);
  terminal.show(kBytesText, Style::kBrightWhite, true);
}

}  // namespace

PortSettings port_settings(const DoorFile& door, const Config& config) {
  PortSettings settings;
  double port_speed = door.value(DoorLine::kPortSpeed);
  // A port speed above 2400 takes precedence over the connection speed: 38400 with a 14400
  // connection opens at 38400, while a port speed of 2400 or less leaves the 14400 in force.
  double speed = port_speed > 2400 ? port_speed : door.value(DoorLine::kConnectionSpeed);
  settings.speed = static_cast<std::uint32_t>(
      rounded_within(speed, 0, std::numeric_limits<std::uint32_t>::max()));
  // The speed is already set at this point; the other settings keep their defaults.
  if (door.value(DoorLine::kConnectionSpeed) == 0) return settings;  // a local call: no port
  settings.port = static_cast<int>(rounded_within(door.value(DoorLine::kPortNumber),
                                                  std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
  // The port number is the index into com_irq, so it is checked before use. Other ports keep the
  // default interrupt line.
  if (settings.port >= 1 && settings.port <= 4) {
    settings.interrupt_line =
        static_cast<int>(rounded_within(config.com_irq[settings.port], -32768, 32767));
  }
  settings.data_bits = kDataBits;
  settings.parity = kNoParity;
  settings.flow_control = kBothFlowControls;
  return settings;
}

void connect_display(CallState& state, SerialDriver& driver) {
  const PortSettings port = port_settings(state.door, state.config);
  // Also called for a local call, then with the default port settings.
  driver.open(port.port, port.interrupt_line, port.data_bits, port.parity, port.speed,
              port.flow_control);

  Terminal& terminal = *state.terminal;
  // This must stay a reference: the totals below have to show the counts as remove_upload_credit
  // leaves them, and a copy would show the old ones.
  const DoorFile& door = state.door;
  show_label_and_value(terminal, kConnectNodeLabel, Style::kBrightWhite,
                       door.line(DoorLine::kConnectNode));
  show_label_and_value(terminal, kUserNameLabel, Style::kWhiteOnBlue,
                       door.line(DoorLine::kUserName));
  show_label_and_value(terminal, kCallingFromLabel, Style::kWhiteOnBlue,
                       door.line(DoorLine::kCallingFrom));
  show_label_and_value(terminal, kPhoneNumberLabel, Style::kWhiteOnBlue,
                       door.line(DoorLine::kPhoneNumber));

  remove_upload_credit(state);  // may lower the upload counts before they are shown

  show_totals(terminal, kUploadsLabel, door, DoorLine::kFilesUploaded,
              DoorLine::kKilobytesUploaded);
  show_totals(terminal, kDownloadsLabel, door, DoorLine::kFilesDownloaded,
              DoorLine::kKilobytesDownloaded);
}

}  // namespace quorvane
