// The terminal layer: every item meant for the caller is shown on the local console and sent
// through the serial driver, with the seven styles when the caller takes colour; the key
// wait reads both sides and ends the call when the carrier drops.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace quorvane {

class Console;
class SerialDriver;

enum class Style {
  kBrightGreen,
  kBrightBlue,
  kRed,
  kWhiteOnBlue,
  kBrightWhite,
  kWhiteOnRed,
  kYellow
};

class Terminal {
 public:
  // Either side may be null (a test, or no local console). When `transcript` is given,
  // every shown text (local lines included) is appended to it plainly, with "\n" for each
  // line end; an erase takes the last character of the current line off again.
  Terminal(Console* console, SerialDriver* driver, std::string* transcript = nullptr);

  void build_colour_sequences();  // colour mode on
  bool colour_mode() const { return colour_; }

  // What is shown to the caller is kept and goes out as one write per screen update, at the
  // next flush(): the key wait, the call's hang-up checks, a transfer and the end of the call
  // each flush first. The local console shows each item at once.
  void show(std::string_view text, Style style, bool end_line);
  void erase_one_character();
  void flush();
  // Returns the key text: a local key, or the caller's bytes waiting at that moment (at most
  // the driver's ring, and at most one text from the caller every 20 ms). Throws CarrierLost when
  // the carrier drops (or the local keyboard ends with no line open, or there is neither keyboard
  // nor line), and, with an idle limit, after that many seconds without a key, the caller told why.
  // Blocks in poll() on the keyboard and the line; never spins.
  std::string wait_for_key();
  // Seconds a key wait lasts before it ends the call; 0 (the default): no limit.
  void set_idle_limit(int seconds) { idle_seconds_ = seconds; }
  // A plain line on the local screen only (never to the caller).
  void local_line(std::string_view text);
  // Local colour back to light grey on black.
  void reset_local_colour();

  const std::string& sequence(int index) const {
    return sequences_[index];
  }  // 0..6 styles, 7 reset

 private:
  [[noreturn]] void end_idle_call();
  void keep_for_caller(std::string_view bytes);

  Console* console_;
  SerialDriver* driver_;
  std::string* transcript_;
  bool colour_ = false;
  int idle_seconds_ = 0;
  std::chrono::steady_clock::time_point last_remote_text_{};
  std::string unsent_;  // the caller's part of the screen update, until flush()
  std::array<std::string, 8> sequences_{};
};

// QUORVANE_IDLE_SECONDS: 0 when unset or empty; throws FatalError naming the setting when it
// is not a whole number from 1 up.
int idle_seconds_from_environment();

// Inserts "," between groups of three characters from the right (at most four commas).
std::string group_thousands(std::string_view text);

}  // namespace quorvane
