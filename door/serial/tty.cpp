/*
 * Reads, changes and puts back a terminal's settings through the kernel's termios2 ioctls, and
 * maps modem lines to and from the ModemBit values. The settings in force have to be saved before
 * tty_make_raw, which changes them in place; tty_restore or, at process end, tty_undo then puts
 * the saved bytes back. No state is kept here between calls.
 */
#include "door/serial/tty.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace quorvane {

// A termios2 is copied whole into the snapshot, so a larger kernel record must stop the build
// instead of overrunning the array.
static_assert(sizeof(termios2) <= sizeof(TtySnapshot::bytes));

namespace {

bool get(int fd, termios2& t) {
  while (ioctl(fd, TCGETS2, &t) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool set(int fd, const termios2& t, bool drain) {
  // A signal may cut the wait for queued output short; EINTR starts it again.
  while (ioctl(fd, drain ? TCSETSW2 : TCSETS2, &t) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The line control register's parity field (bits 3 to 5) for a parity code; code 2
// selects even parity as 3 does.
int parity_field(int parity) { return parity == 2 ? 3 : (parity & 7); }

}  // namespace

bool tty_is_terminal(int fd) {
  termios2 t;
  return get(fd, t);
}

bool tty_save(int fd, TtySnapshot& snapshot) {
  termios2 t;
  if (!get(fd, t)) return false;
  std::memset(snapshot.bytes, 0, sizeof snapshot.bytes);
  std::memcpy(snapshot.bytes, &t, sizeof t);
  return true;
}

bool tty_restore(int fd, const TtySnapshot& snapshot, bool drain) {
  termios2 t;
  std::memcpy(&t, snapshot.bytes, sizeof t);
  return set(fd, t, drain);
}

bool tty_make_raw(int fd, std::uint32_t speed, int data_bits, int parity) {
  termios2 t;
  if (!get(fd, t)) return false;
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~CRTSCTS;
  t.c_cflag |= CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (speed != 0) {
    // These fields are or-ed in below, so old bits must go first. With 7 data bits the index is (7
    // - 1) & 3 = 2, CS7.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // The line control register's word-length field: (data bits - 1) AND 3.
    t.c_cflag |= kSizes[(data_bits - 1) & 3];
    int field = parity_field(parity);
    // Parity 1 gives odd, 3 even, 5 mark (sticky with PARODD), 7 space; 0 leaves parity off.
    if (field & 1) {
      t.c_cflag |= PARENB;
      if (!(field & 2)) t.c_cflag |= PARODD;  // odd, or mark when sticky
      if (field & 4) t.c_cflag |= CMSPAR;
    }
    // BOTHER makes the kernel use the plain numbers in c_ispeed and c_ospeed.
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = speed;
    t.c_ospeed = speed;
  }  // without a speed the data bits, parity and stop bits stay as the host left them
  return set(fd, t, false);
}

void tty_undo(const void* context) {
  const TtyUndo& undo = *static_cast<const TtyUndo*>(context);
  termios2 t;
  std::memcpy(&t, undo.snapshot.bytes, sizeof t);
  ioctl(undo.fd, TCSETS2, &t);
}

std::uint32_t tty_output_speed(int fd) {
  termios2 t;
  return get(fd, t) ? t.c_ospeed : 0;
}

bool modem_get(int fd, int& bits) {
  int raw = 0;
  if (ioctl(fd, TIOCMGET, &raw) != 0) return false;
  bits = ((raw & TIOCM_DTR) ? kModemDtr : 0) | ((raw & TIOCM_RTS) ? kModemRts : 0) |
         ((raw & TIOCM_CTS) ? kModemCts : 0) | ((raw & TIOCM_CD) ? kModemDcd : 0);
  return true;
}

bool modem_change(int fd, int bits, bool on) {
  int raw = ((bits & kModemDtr) ? TIOCM_DTR : 0) | ((bits & kModemRts) ? TIOCM_RTS : 0);
  // CTS and DCD are inputs: asking for them alone succeeds without an ioctl.
  if (raw == 0) return true;
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &raw) == 0;
}

}  // namespace quorvane
