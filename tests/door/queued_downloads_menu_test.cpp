// The queued-downloads menu, with a caller on a socket pair who answers prompts as they appear.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/taken_lines.h"
#include "common/text.h"
#include "door/call_state.h"
#include "door/queued_downloads.h"
#include "door/serial/line.h"
#include "door/serial/serial_driver.h"
#include "door/terminal/terminal.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "tests/door/queue_fixture.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using queue_testing::files_with_prefix;
using queue_testing::line_counts;
using queue_testing::QueueTest;
using testing::InDirectory;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// ---- The menu, with a caller on a socket pair who answers prompts as they appear. ----

struct Step {
  std::string expect;  // text the caller waits to see
  std::string reply;   // what it then types
  bool hang_up = false;
};

class ScriptedCaller {
 public:
  ScriptedCaller(int fd, std::vector<Step> steps) : fd_(fd), steps_(std::move(steps)) {
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedCaller() { finish(); }
  // After the door's end of the line was closed.
  void finish() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  std::size_t steps_done() const { return step_; }

 private:
  void run() {
    std::string seen;
    std::size_t from = 0;
    for (;;) {
      if (step_ < steps_.size()) {
        const Step& s = steps_[step_];
        std::size_t at = seen.find(s.expect, from);
        if (at != std::string::npos) {
          from = at + s.expect.size();
          ++step_;
          if (s.hang_up) {
            shutdown(fd_, SHUT_RDWR);
            return;
          }
          if (write(fd_, s.reply.data(), s.reply.size()) < 0) return;
          continue;
        }
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      seen.append(buf, static_cast<std::size_t>(n));
    }
  }

  int fd_;
  std::vector<Step> steps_;
  std::atomic<std::size_t> step_{0};
  std::thread thread_;
};

class MenuTest : public QueueTest {
 protected:
  void SetUp() override {
    state_.door.line(DoorLine::kUserName) = "Ann Lee";
    state_.door.line(DoorLine::kPortNumber) = "2";
    state_.door.line(DoorLine::kHostDirectory) = dir_.path() + "/";
    state_.config.com_irq[2] = 3;
    set_clock_for_testing([] { return LocalTime{2026, 12, 22, 13, 45, 7}; });
  }
  void TearDown() override {
    set_clock_for_testing({});
    unsetenv("QUORVANE_TRANSFER");
  }

  // Runs the whole offer: take, menu, put-back, with the caller following the script.
  void call(std::vector<Step> steps, bool expect_carrier_loss = false) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    SerialDriver driver;
    driver.open_on(make_fd_line(sv[0], sv[0], true, false), 2, 0, 8, 0, 0, 0);
    Terminal terminal(nullptr, &driver, &transcript_);
    state_.terminal = &terminal;
    ScriptedCaller caller(sv[1], std::move(steps));
    count_queued_files(state_);
    if (expect_carrier_loss) {
      EXPECT_THROW(offer_queued_files(state_, driver), CarrierLost);
    } else {
      offer_queued_files(state_, driver);
    }
    rewrite_download_queue(state_);
    state_.terminal = nullptr;
    driver.close();
    caller.finish();
  }

  // The menu's list of entries as it was last shown.
  std::string last_list() const {
    std::size_t at = transcript_.rfind("You have the following files waiting to be downloaded\n");
    std::size_t end = transcript_.find("\n\n<D>ownload", at);
    return transcript_.substr(at, end - at);
  }
  std::size_t menus_shown() const {
    std::size_t n = 0;
    for (std::size_t at = 0;
         (at = transcript_.find("You have the following", at)) != std::string::npos; ++at)
      ++n;
    return n;
  }
  std::string upper_path(const std::string& name) const { return upper(dir_.file(name)); }

  std::string transcript_;
  CallState state_;
};

TEST_F(MenuTest, RemovingEntryTwoOfThreePutsOneAndThreeBackAtTheEnd) {
  write_bytes(dir_.file("TWO.ZIP"), "two");
  write_bytes("VORNAXIL.SND",
              "ANN LEE|/F/ONE.ZIP|FIRST|N|\r\n"
              "ANN LEE|" +
                  upper_path("TWO.ZIP") +
                  "|SECOND|Y|\r\n"
                  "BOB|/F/B.ZIP|B|N|\r\n"
                  "ANN LEE|/F/THREE.ZIP|THIRD|N|\r\n");
  call({{">uit ", "r"}, {"remove -=> ", "2"}, {">uit ", "Q"}});
  EXPECT_EQ(state_.queued_file_count, 3);
  EXPECT_NE(
      transcript_.find("\n 1 ONE.ZIP -=> FIRST\n 2 TWO.ZIP -=> SECOND\n 3 THREE.ZIP -=> THIRD\n"
                       "\n<D>ownload, <R>emove, <Q>uit R\n"
                       "Enter NUMBER of file to remove -=> 2\n\n\n\n"),
      std::string::npos)
      << transcript_;
  EXPECT_EQ(last_list(),
            "You have the following files waiting to be downloaded\n"
            " 1 ONE.ZIP -=> FIRST\n 3 THREE.ZIP -=> THIRD");
  EXPECT_NE(transcript_.find("<Q>uit Q\n"), std::string::npos);
  EXPECT_FALSE(testing::exists(dir_.file("TWO.ZIP"))) << "flag Y: the file goes once removed";
  EXPECT_EQ(queue(),
            "BOB|/F/B.ZIP|B|N|\r\n"
            "ANN LEE|/F/ONE.ZIP|FIRST|N|\r\n"
            "ANN LEE|/F/THREE.ZIP|THIRD|N|\r\n");
  EXPECT_TRUE(recovery_files().empty());
}

TEST_F(MenuTest, OtherKeysAndBadAnswersShowTheMenuAgain) {
  write_bytes("VORNAXIL.SND", "ANN LEE|/F/ONE.ZIP|FIRST|N|\r\n");
  call({{">uit ", "D"},
        {">modem ", "k"},  // an unknown protocol: no transfer
        {">uit ", "R"},
        {"remove -=> ", "7"},  // no entry 7
        {">uit ", "x"},
        {">uit ", "q"}});
  EXPECT_EQ(menus_shown(), 4u);
  EXPECT_NE(transcript_.find("<D>ownload, <R>emove, <Q>uit D\n \nSelect Download Protocol\n"
                             "<X>modem, <Y>modem, <Z>modem K\n\n\n\n"),
            std::string::npos)
      << transcript_;
  EXPECT_NE(transcript_.find("remove -=> \n\n\n"), std::string::npos) << "7 is not echoed";
  EXPECT_EQ(transcript_.find("START YOUR"), std::string::npos);
  EXPECT_EQ(queue(), "ANN LEE|/F/ONE.ZIP|FIRST|N|\r\n");
}

TEST_F(MenuTest, CarrierLossInTheMenuPutsEveryPendingEntryBack) {
  write_bytes("VORNAXIL.SND", "ANN LEE|/F/ONE.ZIP|FIRST|N|\r\nANN LEE|/F/TWO.ZIP|SECOND|K|\r\n");
  call({{">uit ", "R"}, {"remove -=> ", "1"}, {">uit ", "", true}}, true);
  EXPECT_EQ(queue(), "ANN LEE|/F/TWO.ZIP|SECOND|K|\r\n");
  EXPECT_TRUE(recovery_files().empty());
  EXPECT_EQ(read_bytes(dir_.file("CALLERS.TMP")), "");
}

TEST_F(MenuTest, DszModeRunsItsCommandLineAndLogsConfirmedDownloads) {
  // A stand-in for the DSZ-compatible program records its argument vector.
  const std::string bin = dir_.file("bin");
  mkdir(bin.c_str(), 0755);
  write_bytes(bin + "/dsz", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"\n");
  chmod((bin + "/dsz").c_str(), 0755);
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  setenv("QUORVANE_TRANSFER", "dsz", 1);

  write_bytes(dir_.file("Two.Zip"), "two");
  write_bytes("VORNAXIL.SND",
              "ANN LEE|/F/ONE.ZIP|FIRST|N|\r\n"
              "ANN LEE|" +
                  upper_path("TWO.ZIP") +
                  "|SECOND|Y|\r\n"
                  "ANN LEE|" +
                  upper_path("GONE.ZIP") + "|THIRD|N|\r\n");
  call({{">uit ", "D"},
        {">modem ", "y"},
        {"FIRST (Y/n) ", "n"},   // skipped
        {"SECOND (Y/n) ", " "},  // a blank sends it
        {"ok? (Y/n)", "y"},
        {"THIRD (Y/n) ", "Y"},  // its file is not there
        {">uit ", "Q"}});
  setenv("PATH", old_path.c_str(), 1);

  EXPECT_EQ(read_bytes(bin + "/argv"), "portx\n2f8,3\nsb\n" + dir_.file("Two.Zip") + "\n");
  EXPECT_NE(
      transcript_.find("\nDownload TWO.ZIP SECOND (Y/n) \n START YOUR <Y>MODEM TRANSFER NOW !!!\n"
                       "\nDid you receive TWO.ZIP ok? (Y/n)"),
      std::string::npos)
      << transcript_;
  EXPECT_NE(transcript_.find("Download ONE.ZIP FIRST (Y/n) N\n\nDownload TWO.ZIP"),
            std::string::npos);
  EXPECT_NE(transcript_.find("GONE.ZIP is not available now; it stays in your queue.\n"),
            std::string::npos);
  EXPECT_EQ(read_bytes(dir_.file("CALLERS.TMP")), "        Downloaded SECOND at 13:45:07\r\n");
  EXPECT_FALSE(testing::exists(dir_.file("Two.Zip")));
  EXPECT_EQ(last_list(),
            "You have the following files waiting to be downloaded\n"
            " 1 ONE.ZIP -=> FIRST\n 3 GONE.ZIP -=> THIRD");
  EXPECT_EQ(queue(),
            "ANN LEE|/F/ONE.ZIP|FIRST|N|\r\n"
            "ANN LEE|" +
                upper_path("GONE.ZIP") + "|THIRD|N|\r\n");
}

}  // namespace
}  // namespace quorvane
