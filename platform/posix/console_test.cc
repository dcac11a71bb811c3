// The console window size on POSIX hosts, from a pseudo-terminal and from descriptors that are none; writing
// to a handle.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/win32.h"

namespace {

// Each fixture test gets a fresh pseudo-terminal pair. Resize sets a size on the terminal side,
// and the tests read it back by turning the descriptor into a handle with _get_osfhandle and
// passing that to GetConsoleScreenBufferInfo. Pipes, /dev/null and invalid handles cover the
// failing paths. The WriteFile test needs no terminal, so it stands outside the fixture and uses a
// pipe, whose read end shows exactly which bytes went out.
class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&controller_, &terminal_, nullptr, nullptr, nullptr), 0) << strerror(errno);
  }
  void TearDown() override {
    close(controller_);
    close(terminal_);
  }
  void Resize(unsigned short columns, unsigned short lines) {
    winsize size = {};
    size.ws_col = columns;
    size.ws_row = lines;
    ASSERT_EQ(ioctl(terminal_, TIOCSWINSZ, &size), 0);
  }
  // Starting at -1 matters when openpty fails: TearDown still runs then, and closing -1 merely
  // fails instead of closing a descriptor that belongs to someone else.
  int controller_ = -1, terminal_ = -1;
};

TEST_F(ConsoleTest, WindowIsTheTerminalSize) {
  struct Case {
    unsigned short columns, lines;
  } cases[] = {{80, 24}, {132, 50}, {1, 1}, {40000, 3}};
  for (const Case &c : cases) {
    Resize(c.columns, c.lines);
    intptr_t handle = _get_osfhandle(terminal_);
    ASSERT_NE(handle, -1);
    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(handle), &info)) << c.columns;
    // A SHORT ends at 32767, so the 40000-column case expects a width of 32767 and a right edge of
    // 32766.
    SHORT columns = static_cast<SHORT>(c.columns > 0x7FFF ? 0x7FFF : c.columns);
    EXPECT_EQ(info.srWindow.Left, 0);
    EXPECT_EQ(info.srWindow.Top, 0);
    EXPECT_EQ(info.srWindow.Right, columns - 1);  // Inclusive, as Windows fills it.
    EXPECT_EQ(info.srWindow.Bottom, c.lines - 1);
    EXPECT_EQ(info.dwSize.X, columns);
    EXPECT_EQ(info.dwSize.Y, static_cast<SHORT>(c.lines));
  }
}

TEST_F(ConsoleTest, FailsForDescriptorsThatAreNoTerminal) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  int file = open("/dev/null", O_RDWR);
  CONSOLE_SCREEN_BUFFER_INFO info;
  for (int fd : {pipe_fds[0], pipe_fds[1], file}) {
    intptr_t handle = _get_osfhandle(fd);
    ASSERT_NE(handle, -1);  // A handle, but no console.
    EXPECT_FALSE(GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(handle), &info));
  }
  Resize(0, 0);  // A terminal that reports no size.
  EXPECT_FALSE(GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(_get_osfhandle(terminal_)), &info));
  EXPECT_FALSE(GetConsoleScreenBufferInfo(INVALID_HANDLE_VALUE, &info));
  // Null less the handle offset of 0x100 is -256; a negative result names no descriptor, so the
  // call fails before any ioctl.
  EXPECT_FALSE(GetConsoleScreenBufferInfo(nullptr, &info));
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  close(file);
}

TEST_F(ConsoleTest, HandlesOfStandardAndClosedDescriptors) {
  EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), reinterpret_cast<HANDLE>(_get_osfhandle(0)));
  EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), reinterpret_cast<HANDLE>(_get_osfhandle(1)));
  EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), reinterpret_cast<HANDLE>(_get_osfhandle(2)));
  EXPECT_EQ(GetStdHandle(7), INVALID_HANDLE_VALUE);
  EXPECT_NE(GetStdHandle(STD_INPUT_HANDLE), nullptr);
  // Duplicating and closing at once yields a number known to be closed, as long as nothing opens a
  // descriptor in between.
  int closed = dup(0);
  close(closed);
  errno = 0;
  EXPECT_EQ(_get_osfhandle(closed), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(_get_osfhandle(-1), -1);
}

TEST(WriteFileTest, WritesEveryByteToTheDescriptorOrSaysItDidNot) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fds[1]));
  // The 99 shows that WriteFile stores the count itself, also when it fails and must report 0.
  DWORD written = 99;
  EXPECT_TRUE(WriteFile(handle, "a\r\nb", 4, &written, nullptr));
  EXPECT_EQ(written, 4u);
  char got[8] = {};
  EXPECT_EQ(read(fds[0], got, sizeof got), 4);
  EXPECT_STREQ(got, "a\r\nb");
  close(fds[0]);  // Nobody reads any more: the write is refused.
  // By default SIGPIPE would end the test process at the next write. Ignored, the write returns -1
  // instead, and WriteFile stops with no bytes counted. The setting stays in force for the rest of
  // the process.
  signal(SIGPIPE, SIG_IGN);
  written = 99;
  EXPECT_FALSE(WriteFile(handle, "x", 1, &written, nullptr));
  EXPECT_EQ(written, 0u);
  close(fds[1]);
  written = 99;
  EXPECT_FALSE(WriteFile(handle, "x", 1, &written, nullptr));  // The descriptor is gone.
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, &written, nullptr));
}

}  // namespace
