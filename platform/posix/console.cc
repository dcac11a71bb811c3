// The console window size and handle output on POSIX hosts: a handle is a file descriptor in disguise, and
// the window is the terminal's size.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/win32.h"

namespace {

// Handles are the descriptor plus this offset, so no handle is null or INVALID_HANDLE_VALUE.
constexpr intptr_t kHandleOffset = 0x100;

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + kHandleOffset); }

// DescriptorOf()
//
// The descriptor behind `handle`, or -1 when it names none.
int DescriptorOf(HANDLE handle) {
  intptr_t value = reinterpret_cast<intptr_t>(handle) - kHandleOffset;
  return value >= 0 && value <= 0x7FFFFFFF ? static_cast<int>(value) : -1;
}

SHORT Clamp(unsigned value) { return static_cast<SHORT>(value > 0x7FFF ? 0x7FFF : value); }

}  // namespace

extern "C" {

// GetStdHandle()
//
// The handle of standard input, output or error; INVALID_HANDLE_VALUE for any other request.
HANDLE WINAPI GetStdHandle(DWORD which) {
  switch (which) {
    case STD_INPUT_HANDLE:
      return HandleOf(STDIN_FILENO);
    case STD_OUTPUT_HANDLE:
      return HandleOf(STDOUT_FILENO);
    case STD_ERROR_HANDLE:
      return HandleOf(STDERR_FILENO);
    default:
      return INVALID_HANDLE_VALUE;
  }
}

// _get_osfhandle()
//
// The handle of an open descriptor; -1 (errno EBADF) when `fd` is not open.
intptr_t _get_osfhandle(int fd) {
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
    errno = EBADF;
    return -1;
  }
  return reinterpret_cast<intptr_t>(HandleOf(fd));
}

// GetConsoleScreenBufferInfo()
//
// Fills `info` from the terminal size of the handle's descriptor: a buffer as large as the window, the window
// rectangle from (0, 0) to (columns - 1, lines - 1) inclusive, the cursor at the origin.  FALSE when the
// descriptor is not a terminal or reports no size, or for a null `info`.
BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info) {
  int fd = DescriptorOf(console);
  if (info == nullptr || fd < 0) return FALSE;
  winsize size = {};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return FALSE;
  SHORT columns = Clamp(size.ws_col);
  SHORT lines = Clamp(size.ws_row);
  info->dwSize = {columns, lines};
  info->dwCursorPosition = {0, 0};
  info->wAttributes = 0x07;  // Light grey on black, the console's default.
  info->srWindow = {0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(lines - 1)};
  info->dwMaximumWindowSize = {columns, lines};
  return TRUE;
}

// WriteFile()
//
// Writes the `size` bytes at `data` to the handle's descriptor, going on after short writes, and stores how
// many were written through `written` (which Windows requires without overlapped output).  FALSE when the
// descriptor refuses bytes (then `written` counts those that went out), for a handle that names no
// descriptor, and for overlapped output, which no descriptor here supports.
BOOL WINAPI WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written != nullptr) *written = 0;
  int fd = DescriptorOf(file);
  if (fd < 0 || overlapped != nullptr || (data == nullptr && size > 0)) return FALSE;
  const char *bytes = static_cast<const char *>(data);
  DWORD done = 0;
  while (done < size) {
    ssize_t count = write(fd, bytes + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<DWORD>(count);
  }
  if (written != nullptr) *written = done;
  return done == size;
}

}  // extern "C"
