// Telnet work on a `telnet:N` line: what the caller's client sends is decoded, option
// requests are answered without loops, 0xFF is doubled on the way out.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "door/serial/line.h"
#include "door/serial/serial_driver.h"
#include "door/serial/telnet.h"

namespace quorvane {
namespace {

using std::string_literals::operator""s;

const std::string kIac = "\xFF";
const std::string kWill = "\xFB", kWont = "\xFC", kDo = "\xFD", kDont = "\xFE";
// The s suffix keeps the zero byte: built from a plain literal, kBinaryOpt would end at it and be
// empty.
const std::string kEchoOpt = "\x01"s, kSga = "\x03"s, kBinaryOpt = "\x00"s;

TEST(TelnetCodec, DecodesWhatAFreshClientSends) {
  struct Case {
    std::string raw, data, replies;
  };
  // CR NUL and CR LF both come out as one CR, while a CR before other data and an LF CR pair stay
  // as they are. Echo and SGA requests are accepted, the two other options refused, and a request
  // for the state already in force gets no reply.
  const Case cases[] = {
      {"abc", "abc", ""},
      {"a" + kIac + kIac + "b",
       "a\xFF"
       "b",
       ""},
      {"\r\0x"s, "\rx", ""},
      {"\r\nx", "\rx", ""},
      {"\rx", "\rx", ""},
      {"\r" + kIac + kIac, "\r\xFF", ""},
      {"\n\r", "\n\r", ""},
      {"a" + kIac + "\xF1" + "b", "ab", ""},                                // NOP
      {"a" + kIac + "\xFA\x18\x00xterm"s + kIac + "\xF0" + "b", "ab", ""},  // SB ... SE
      {kIac + "\xFA\x18" + kIac + kIac + kIac + "\xF0" + "z", "z", ""},     // IAC IAC inside SB
      {kIac + kDo + kEchoOpt, "", kIac + kWill + kEchoOpt},
      {kIac + kDo + "\x18", "", kIac + kWont + "\x18"},    // terminal type: refused
      {kIac + kWill + "\x1F", "", kIac + kDont + "\x1F"},  // window size: refused
      {kIac + kWill + kSga + "k", "k", kIac + kDo + kSga},
      {kIac + kDont + kEchoOpt + kIac + kWont + kSga, "", ""},  // already off: no answer
  };
  for (const Case& c : cases) {
    // A new codec for each row, since it remembers option states and half-read sequences.
    TelnetCodec codec;
    std::string data, replies;
    codec.decode(c.raw, data, replies);
    EXPECT_EQ(data, c.data) << testing::PrintToString(c.raw);
    EXPECT_EQ(replies, c.replies) << testing::PrintToString(c.raw);
  }
}

TEST(TelnetCodec, SequencesSplitAcrossReads) {
  TelnetCodec codec;
  std::string data, replies;
  // Cuts fall inside IAC IAC, CR NUL and IAC DO ECHO, so the codec must carry its state from one
  // call to the next. data and replies grow across the calls.
  for (const std::string& piece : {"x"s + kIac, kIac, "\r"s, "\0"s, kIac, kDo, kEchoOpt, "y"s}) {
    codec.decode(piece, data, replies);
  }
  EXPECT_EQ(data, "x\xFF\ry");
  EXPECT_EQ(replies, kIac + kWill + kEchoOpt);
}

TEST(TelnetCodec, AnswersToOurOwnRequestsAreNotAnsweredAgain) {
  TelnetCodec codec;
  EXPECT_EQ(codec.opening(), kIac + kWill + kEchoOpt + kIac + kWill + kSga + kIac + kWill +
                                 kBinaryOpt + kIac + kDo + kSga + kIac + kDo + kBinaryOpt);
  EXPECT_EQ(codec.opening(), "");  // asked once only
  std::string data, replies;
  // The client accepts our echo and turns on its own SGA, and refuses binary both ways. These
  // settle requests made by opening(); answering them could start an endless exchange.
  codec.decode(kIac + kDo + kEchoOpt + kIac + kWill + kSga + kIac + kDont + kBinaryOpt + kIac +
                   kWont + kBinaryOpt,
               data, replies);
  EXPECT_EQ(replies, "");
  EXPECT_TRUE(codec.ours_enabled(1));
  EXPECT_TRUE(codec.theirs_enabled(3));
  EXPECT_FALSE(codec.ours_enabled(0));
  EXPECT_FALSE(codec.theirs_enabled(0));
  // A repeated request changes nothing; turning echo off is acknowledged once.
  codec.decode(kIac + kDo + kEchoOpt + kIac + kDont + kEchoOpt + kIac + kDont + kEchoOpt, data,
               replies);
  EXPECT_EQ(replies, kIac + kWont + kEchoOpt);
  EXPECT_EQ(data, "");
}

TEST(TelnetEscape, DoublesIac) {
  EXPECT_EQ(telnet_escape("a\xFF"
                          "b\xFF"),
            "a\xFF\xFF"
            "b\xFF\xFF");
  EXPECT_EQ(telnet_escape("plain"), "plain");
}

std::string read_for(int fd, std::size_t want) {
  std::string got;
  char buf[512];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(TelnetLine, OverASocketPair) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const int client = sv[1];
  SerialDriver driver;
  driver.open_on(make_fd_line(sv[0], sv[0], true, true), 1, 0, 8, 0, 0, 3);
  ASSERT_TRUE(driver.line()->is_telnet());
  // The opening requests go out when the line is opened, before any text is sent; reading them
  // here also keeps them out of the later comparison.
  const std::string opening = TelnetCodec().opening();
  EXPECT_EQ(read_for(client, opening.size()), opening);

  // The 8 bytes come down to 3: DO ECHO leaves no data, IAC IAC gives one 0xFF and CR LF gives CR.
  const std::string keys = kIac + kDo + kEchoOpt + "J" + kIac + kIac + "\r\n";
  ASSERT_EQ(write(client, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  std::string got;
  for (int i = 0; i < 100 && got.size() < 3; ++i) {
    while (driver.data_waiting()) got.push_back(static_cast<char>(driver.read_byte()));
    if (got.size() < 3) poll(nullptr, 0, 10);
  }
  EXPECT_EQ(got, "J\xFF\r");

  driver.send_text("N\xFFme\n\r");
  // Six bytes become seven by doubling 0xFF. A reply to the DO ECHO would have arrived first and
  // broken the match.
  EXPECT_EQ(read_for(client, 7), "N\xFF\xFFme\n\r");
  close(client);
  // carrier_lost() is asked by itself, with no read in between, so it must notice the closed
  // socket on its own.
  for (int i = 0; i < 100 && !driver.carrier_lost(); ++i) poll(nullptr, 0, 10);
  EXPECT_TRUE(driver.carrier_lost());
}

// A transfer's bytes through the relay: commands out, every data byte as sent.
TEST(TelnetCodec, TransferModeTakesCommandsOutAndKeepsEveryDataByte) {
  const std::string iac = "\xff";
  struct Case {
    std::vector<std::string> chunks;
    std::string data;
  } cases[] = {
      {{"ab" + iac + iac + "c"},
       "ab\xff"
       "c"},
      {{"a" + iac, iac + "b"},
       "a\xff"
       "b"},  // IAC IAC split
      {{"a" + iac + "\xfd",
        "\x01"
        "b"},
       "ab"},  // DO ECHO split
      {{iac + "\xfa\x18\x01" + iac + iac + "x" + iac +
        "\xf0"
        "z"},
       "z"},  // subnegotiation
      {{"a" + iac +
        "\xf1"
        "b"},
       "ab"},                                                      // NOP
      {{std::string("\r\0\r\n", 4)}, std::string("\r\0\r\n", 4)},  // binary: untouched
  };
  for (const Case& c : cases) {
    TelnetCodec decoder(TelnetCodec::Mode::kTransfer);
    std::string out;
    std::string no_replies;
    for (const std::string& chunk : c.chunks) decoder.decode(chunk, out, no_replies);
    EXPECT_EQ(out, c.data);
  }
}

}  // namespace
}  // namespace quorvane
