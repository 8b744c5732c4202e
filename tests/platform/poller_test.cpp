#include "platform/poller.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvane {
namespace {

// What a wait reports as the far end writes and hangs up, for a descriptor watched once for
// reading and, on a socket, twice (reading and writing), as the transfer relay watches a line.
TEST(Poller, ReportsInputHangUpAndBothDirectionsOfOneDescriptor) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  Poller reading;
  reading.watch(ends[0], Poller::kRead);
  reading.watch(-1, Poller::kRead);  // no descriptor: left out
  EXPECT_EQ(reading.wait(0), 0);
  EXPECT_FALSE(reading.ready(ends[0]));

  ASSERT_EQ(write(ends[1], "x", 1), 1);
  Poller both;
  both.watch(ends[0], Poller::kRead);
  both.watch(ends[0], Poller::kWrite);
  EXPECT_EQ(both.wait(1000), 2);
  EXPECT_TRUE(both.readable(ends[0]));
  EXPECT_TRUE(both.writable(ends[0]));
  EXPECT_FALSE(both.hung_up(ends[0]));
  EXPECT_FALSE(both.ready(ends[1]));  // not watched

  close(ends[1]);
  Poller hang_up_only;
  hang_up_only.watch(ends[0], Poller::kHangUp);
  EXPECT_EQ(hang_up_only.wait(1000), 1);
  EXPECT_TRUE(hang_up_only.hung_up(ends[0]));
  EXPECT_FALSE(hang_up_only.readable(ends[0]));  // input was not asked for
  close(ends[0]);
}

}  // namespace
}  // namespace quorvane
