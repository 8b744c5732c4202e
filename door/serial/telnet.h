// The telnet side of a `telnet:N` line: IAC sequences taken out of what the caller sends
// (IAC IAC is one 0xFF, CR NUL and CR LF are one CR), option requests answered so that the
// client stays in character mode with the door echoing, and 0xFF doubled on the way out.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quorvane {

namespace telnet {
constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kBinary = 0;
constexpr unsigned char kEcho = 1;
constexpr unsigned char kSuppressGoAhead = 3;
}  // namespace telnet

class TelnetCodec {
 public:
  // A call's line (kCall) is text: CR NUL and CR LF are one CR, options are negotiated. A
  // transfer's (kTransfer) is binary: every data byte arrives as sent, and commands (with their
  // option byte, or a whole subnegotiation) are only taken out.
  enum class Mode { kCall, kTransfer };
  explicit TelnetCodec(Mode mode = Mode::kCall) : mode_(mode) {}

  // What this side asks for when the call starts: WILL ECHO, WILL SGA, DO SGA, WILL BINARY,
  // DO BINARY.
  std::string opening();

  // Takes bytes from the network; appends the caller's data to `data` and the answers owed
  // to the client to `replies` (none in kTransfer). Sequences split across calls are carried
  // over.
  void decode(std::string_view raw, std::string& data, std::string& replies);

  // Whether an option is on for this side (WILL) or the client's (DO).
  bool ours_enabled(unsigned char option) const { return ours_[option] == kYes; }
  bool theirs_enabled(unsigned char option) const { return theirs_[option] == kYes; }

 private:
  enum OptionState : unsigned char { kNo, kYes, kWantYes };
  enum class Decode { kData, kCr, kIac, kOption, kSub, kSubIac };

  void negotiate(unsigned char command, unsigned char option, std::string& replies);
  // One side's answer to the client's request to turn `option` on or off; `yes` and `no` are
  // that side's replies (WILL/WONT for ours, DO/DONT for theirs).
  static void answer(OptionState& state, bool on, bool acceptable, unsigned char yes,
                     unsigned char no, unsigned char option, std::string& replies);

  Mode mode_;
  Decode state_ = Decode::kData;
  unsigned char command_ = 0;
  std::array<OptionState, 256> ours_{};
  std::array<OptionState, 256> theirs_{};
};

// The data with every 0xFF doubled.
std::string telnet_escape(std::string_view data);

}  // namespace quorvane
