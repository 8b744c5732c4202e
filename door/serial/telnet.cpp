#include "door/serial/telnet.h"

namespace quorvane {

using namespace telnet;

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;

// The options each side agrees to: this side echoes, suppresses go-ahead and sends
// binary; the client may suppress go-ahead and send binary.
bool ours_acceptable(unsigned char option) {
  return option == kEcho || option == kSuppressGoAhead || option == kBinary;
}
bool theirs_acceptable(unsigned char option) {
  return option == kSuppressGoAhead || option == kBinary;
}

void put(std::string& out, unsigned char command, unsigned char option) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(command));
  out.push_back(static_cast<char>(option));
}

}  // namespace

std::string TelnetCodec::opening() {
  std::string out;
  for (unsigned char option : {kEcho, kSuppressGoAhead, kBinary}) {
    if (ours_[option] == kNo) {
      ours_[option] = kWantYes;
      put(out, kWill, option);
    }
  }
  for (unsigned char option : {kSuppressGoAhead, kBinary}) {
    if (theirs_[option] == kNo) {
      theirs_[option] = kWantYes;
      put(out, kDo, option);
    }
  }
  return out;
}

// Each side's option goes No -> WantYes -> Yes; an answer is sent only when the state
// changes on the client's request, so two agreeing sides never loop.
void TelnetCodec::answer(OptionState& state, bool on, bool acceptable, unsigned char yes,
                         unsigned char no, unsigned char option, std::string& replies) {
  if (!on) {
    if (state == kYes) put(replies, no, option);
    state = kNo;
  } else if (state == kWantYes) {
    state = kYes;
  } else if (state == kNo) {
    if (acceptable) {
      state = kYes;
      put(replies, yes, option);
    } else {
      put(replies, no, option);
    }
  }
}

void TelnetCodec::negotiate(unsigned char command, unsigned char option, std::string& replies) {
  switch (command) {
    case kDo:
    case kDont:
      answer(ours_[option], command == kDo, ours_acceptable(option), kWill, kWont, option, replies);
      break;
    case kWill:
    case kWont:
      answer(theirs_[option], command == kWill, theirs_acceptable(option), kDo, kDont, option,
             replies);
      break;
    default:
      break;
  }
}

void TelnetCodec::decode(std::string_view raw, std::string& data, std::string& replies) {
  for (char ch : raw) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (state_) {
      case Decode::kCr:
        state_ = Decode::kData;
        if (c == 0 || c == kLf) break;  // CR NUL and CR LF are the caller's Enter: one CR
        [[fallthrough]];
      case Decode::kData:
        if (c == kIac) {
          state_ = Decode::kIac;
        } else {
          data.push_back(static_cast<char>(c));
          if (c == kCr && mode_ == Mode::kCall) state_ = Decode::kCr;
        }
        break;
      case Decode::kIac:
        if (c == kIac) {
          data.push_back(static_cast<char>(kIac));
          state_ = Decode::kData;
        } else if (c >= kWill && c <= kDont) {
          command_ = c;
          state_ = Decode::kOption;
        } else if (c == kSb) {
          state_ = Decode::kSub;
        } else {
          state_ = Decode::kData;  // NOP, GA, AYT, break and the like carry no data
        }
        break;
      case Decode::kOption:
        if (mode_ == Mode::kCall) negotiate(command_, c, replies);
        state_ = Decode::kData;
        break;
      case Decode::kSub:
        if (c == kIac) state_ = Decode::kSubIac;
        break;
      case Decode::kSubIac:
        state_ = c == kSe ? Decode::kData : Decode::kSub;
        break;
    }
  }
}

std::string telnet_escape(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (char ch : data) {
    out.push_back(ch);
    if (static_cast<unsigned char>(ch) == kIac) out.push_back(ch);
  }
  return out;
}

}  // namespace quorvane
