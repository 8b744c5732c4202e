/*
 * Checks on a pipe that set_nonblocking changes a descriptor's mode and reports failure on a
 * closed one, and that ScopedBlocking switches the mode either way and restores it at scope end.
 */
#include "platform/descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quorvane {
namespace {

bool nonblocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

TEST(Descriptors, NonBlockingModeAndItsScope) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  EXPECT_TRUE(set_nonblocking(p[0]));
  EXPECT_TRUE(nonblocking(p[0]));
  char c;
  EXPECT_EQ(::read(p[0], &c, 1), -1);  // nothing written: no wait
  {
    ScopedBlocking blocking(p[0], true);
    EXPECT_FALSE(nonblocking(p[0]));
  }
  EXPECT_TRUE(nonblocking(p[0]));  // put back as it was
  {
    // The write end starts out blocking, so false makes the opposite switch.
    ScopedBlocking relay(p[1], false);
    EXPECT_TRUE(nonblocking(p[1]));
  }
  EXPECT_FALSE(nonblocking(p[1]));
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_FALSE(set_nonblocking(p[0]));  // closed
  ScopedBlocking none(-1, true);        // left alone
}

}  // namespace
}  // namespace quorvane
