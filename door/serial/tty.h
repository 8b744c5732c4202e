// Terminal-device settings and modem-control lines for the caller's line: raw mode, the
// port's speed and format, DTR/RTS/CTS/DCD. Kept apart because the kernel's termios record
// (needed for speeds such as 14400 that have no B-constant) cannot share a file with <termios.h>.
#pragma once

#include <cstdint>

namespace quorvane {

// A terminal's whole settings, as read, to put back later.
struct TtySnapshot {
  alignas(8) unsigned char bytes[64];
};

bool tty_is_terminal(int fd);
bool tty_save(int fd, TtySnapshot& snapshot);
// `drain`: let queued output go out first (a real serial port; a pty whose reader has
// stopped would never drain).
bool tty_restore(int fd, const TtySnapshot& snapshot, bool drain);

// Raw bytes both ways, no echo, no signals, no software flow control in the kernel (the
// driver does XON/XOFF and RTS/CTS itself). With `speed` not 0 the speed, data bits (5..8)
// and parity code are set too; with 0 they and the stop bits are left alone.
bool tty_make_raw(int fd, std::uint32_t speed, int data_bits, int parity);
std::uint32_t tty_output_speed(int fd);  // 0 when unknown

// A terminal's settings to put back should the process end before the line is handed back
// (an UndoAtEnd of platform/ending.h).
struct TtyUndo {
  int fd = -1;
  TtySnapshot snapshot{};
};
void tty_undo(const void* tty_undo);  // async-signal-safe: one ioctl

// Modem-control bits; false where the device has none (a pty, a socket).
enum ModemBit : int { kModemDtr = 1, kModemRts = 2, kModemCts = 4, kModemDcd = 8 };
bool modem_get(int fd, int& bits);
bool modem_change(int fd, int bits, bool on);

}  // namespace quorvane
