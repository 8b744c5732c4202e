#include "door/terminal/terminal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include "door/serial/line.h"
#include "door/serial/serial_driver.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/poller.h"

namespace quorvane {

namespace {

struct StyleColours {
  int foreground;
  int background;
  const char* code;  // after ESC "["
};

// Indexed by Style.
constexpr StyleColours kStyles[] = {
    {10, 0, "1;32;40m"},  // bright green
    {9, 0, "1;34;40m"},   // bright blue
    {12, 0, "0;31;40m"},  // red
    {15, 1, "1;37;44m"},  // white on blue
    {15, 0, "1;37;40m"},  // bright white
    {15, 4, "1;37;41m"},  // white on red
    {14, 0, "1;33;40m"},  // yellow
};
constexpr const char* kResetCode = "0m";
constexpr int kResetIndex = 7;

constexpr std::string_view kRemoteLineEnd = "\n\r";  // LF then CR
constexpr std::string_view kRemoteErase = "\b \b";

// How often the carrier is asked for while waiting, on lines whose carrier drop does not wake
// poll() (a serial port's modem-status line).
constexpr int kCarrierRecheckMs = 250;
// A screen update is a few hundred bytes; output past this goes out in parts of about it.
constexpr std::size_t kMostUnsent = 4096;
// The shortest time between two key texts from the caller.
constexpr std::chrono::milliseconds kKeyTextSpacing{20};

}  // namespace

Terminal::Terminal(Console* console, SerialDriver* driver, std::string* transcript)
    : console_(console), driver_(driver), transcript_(transcript) {}

void Terminal::build_colour_sequences() {
  colour_ = true;
  for (int i = 0; i < kResetIndex; ++i) sequences_[i] = std::string("\x1b[") + kStyles[i].code;
  sequences_[kResetIndex] = std::string("\x1b[") + kResetCode;
}

void Terminal::show(std::string_view text, Style style, bool end_line) {
  const int index = static_cast<int>(style);
  std::string remote;
  if (colour_) {
    if (console_) console_->set_colour(kStyles[index].foreground, kStyles[index].background);
    remote.reserve(text.size() + 24);
    remote += sequences_[index];
    remote += text;
    remote += sequences_[kResetIndex];
  } else {
    remote.assign(text);
  }
  if (console_) {
    console_->print(text);
    if (end_line) console_->new_line();
    console_->flush();
  }
  if (end_line) remote += kRemoteLineEnd;
  if (transcript_) {
    transcript_->append(text);
    if (end_line) transcript_->push_back('\n');
  }
  keep_for_caller(remote);
}

void Terminal::keep_for_caller(std::string_view bytes) {
  if (!driver_ || !driver_->in_use()) return;
  unsent_ += bytes;
  if (unsent_.size() >= kMostUnsent) flush();
}

void Terminal::flush() {
  if (unsent_.empty()) return;
  std::string bytes;
  bytes.swap(unsent_);
  if (driver_) driver_->send_text(bytes);
}

void Terminal::erase_one_character() {
  keep_for_caller(kRemoteErase);
  if (console_) {
    console_->cursor_left();
    console_->print(" ");
    console_->cursor_left();
    console_->flush();
  }
  // The transcript mirrors the screen: the character left of the cursor goes.
  if (transcript_ && !transcript_->empty() && transcript_->back() != '\n') transcript_->pop_back();
}

void Terminal::local_line(std::string_view text) {
  if (console_) {
    console_->print(text);
    console_->new_line();
    console_->flush();
  }
  if (transcript_) {
    transcript_->append(text);
    transcript_->push_back('\n');
  }
}

void Terminal::reset_local_colour() {
  if (console_) {
    console_->set_colour(7, 0);
    console_->flush();
  }
}

std::string Terminal::wait_for_key() {
  if (console_) console_->flush();
  flush();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(idle_seconds_);
  for (;;) {
    // A local key wins; remote bytes stay in the ring for the next wait.
    if (console_) {
      std::string key = console_->poll_key();
      if (!key.empty()) return key;
    }
    const bool line_open = driver_ && driver_->in_use();
    if (line_open) {
      if (driver_->carrier_lost()) throw CarrierLost();
      // Key texts come no faster than a person or a terminal sends them; a caller who sends
      // without pause is answered at that pace and costs no more than it.
      const auto next_text = last_remote_text_ + kKeyTextSpacing;
      const auto now = std::chrono::steady_clock::now();
      if (now < next_text && driver_->data_waiting()) {
        const int key_fd = console_ && !console_->end_of_input() ? console_->input_fd() : -1;
        Poller keyboard;
        keyboard.watch(key_fd, Poller::kRead);
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next_text - now).count();
        keyboard.wait(static_cast<int>(ms));
        continue;
      }
      // What is waiting now is the key text: a caller who never stops sending still gets an
      // answer, and the text never holds more than the ring.
      if (driver_->data_waiting()) {
        const int waiting = driver_->waiting();
        std::string burst;
        burst.reserve(static_cast<std::size_t>(waiting));
        for (int i = 0; i < waiting; ++i) burst.push_back(static_cast<char>(driver_->read_byte()));
        // The bytes were all in the ring together: one look at the carrier serves for each.
        if (driver_->carrier_lost()) throw CarrierLost();
        last_remote_text_ = std::chrono::steady_clock::now();
        return burst;
      }
    }

    // Nothing yet: sleep until the keyboard or the line has something.
    const int key_fd = console_ && !console_->end_of_input() ? console_->input_fd() : -1;
    const int line_fd = line_open ? driver_->poll_fd() : -1;
    if (key_fd < 0 && !line_open)
      throw CarrierLost();  // no keyboard and no caller: nobody can answer
    Poller poller;
    poller.watch(key_fd, Poller::kRead);
    poller.watch(line_fd, Poller::kRead);
    const Line* line = line_open ? driver_->line() : nullptr;
    const bool ask_carrier = line_open && (line_fd < 0 || !line || line->carrier_needs_asking());
    int timeout = ask_carrier ? kCarrierRecheckMs : -1;
    if (idle_seconds_ > 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) end_idle_call();
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      const int until_deadline = static_cast<int>(std::min<long long>(left, 60000));
      if (timeout < 0 || until_deadline < timeout) timeout = until_deadline;
    }
    const int ready = poller.wait(timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_errno("wait for a key", "keyboard and line");
    }
    if (line_fd >= 0 && poller.ready(line_fd)) driver_->receive();
  }
}

void Terminal::end_idle_call() {
  show("", Style::kRed, true);
  show("No key for " + std::to_string(idle_seconds_) +
           (idle_seconds_ == 1 ? " second" : " seconds") + ": the call ends.",
       Style::kRed, true);
  flush();
  throw CarrierLost();
}

int idle_seconds_from_environment() {
  const char* value = std::getenv("QUORVANE_IDLE_SECONDS");
  if (value == nullptr || *value == '\0') return 0;
  const std::string_view text(value);
  int seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 1) {
    throw FatalError("QUORVANE_IDLE_SECONDS=" + std::string(text) +
                     ": not a whole number of seconds from 1 up");
  }
  return seconds;
}

std::string group_thousands(std::string_view text) {
  std::string t(text);
  const auto first = t.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  const auto last = t.find_last_not_of(' ');
  t = t.substr(first, last - first + 1);
  if (t.size() <= 3) return t;
  std::string tail = "," + t.substr(t.size() - 3);
  std::string head = t.substr(0, t.size() - 3);
  for (int i = 0; i < 3; ++i) {
    if (head.size() > 3) {
      tail = "," + head.substr(head.size() - 3) + tail;
      head.resize(head.size() - 3);
    }
  }
  return head + tail;
}

}  // namespace quorvane
