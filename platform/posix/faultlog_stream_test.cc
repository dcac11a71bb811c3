// The descriptor-mode stand-in: every open descriptor reports binary mode, and nothing is changed.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/win32.h"

namespace {

TEST(SetModeTest, OpenDescriptorReportsBinaryForEitherRequest) {
  EXPECT_EQ(_setmode(fileno(stderr), _O_TEXT), _O_BINARY);
  EXPECT_EQ(_setmode(fileno(stderr), _O_BINARY), _O_BINARY);
  EXPECT_EQ(_setmode(fileno(stderr), _O_TEXT), _O_BINARY);  // The text request changed nothing.
}

TEST(SetModeTest, ClosedDescriptorOrUnknownModeFails) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  errno = 0;
  EXPECT_EQ(_setmode(fds[0], _O_TEXT), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(_setmode(-1, _O_BINARY), -1);
  errno = 0;
  EXPECT_EQ(_setmode(fileno(stderr), 0x1234), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
