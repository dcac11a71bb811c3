// The size of the terminal behind a descriptor: the console window when there is one, otherwise what the
// environment says.
#include <stdlib.h>

#include "platform/win32.h"
#include "tool/options/options.h"

namespace {

// ConsoleHandle()
//
// The system handle behind a C runtime descriptor; for the three standard descriptors the process's standard
// handle stands in when the descriptor itself has none (a program started without a console of its own).
HANDLE ConsoleHandle(int fd) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) return handle;
  switch (fd) {
    case 0:
      return GetStdHandle(STD_INPUT_HANDLE);
    case 1:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case 2:
      return GetStdHandle(STD_ERROR_HANDLE);
    default:
      return INVALID_HANDLE_VALUE;
  }
}

}  // namespace

extern "C" {

int32_t terminal_size(int fd, int32_t *lines, int32_t *columns) noexcept {
  HANDLE handle = ConsoleHandle(fd);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleScreenBufferInfo(handle, &info)) {
    // The visible window, not the whole scroll-back buffer.
    if (lines != nullptr) *lines = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (columns != nullptr) *columns = info.srWindow.Right - info.srWindow.Left + 1;
    return 0;
  }
  if (columns != nullptr) {
    const char *value = getenv("COLUMNS");
    if (value == nullptr) return -1;
    *columns = atoi(value);
  }
  if (lines != nullptr) {
    const char *value = getenv("LINES");
    if (value == nullptr) return -1;
    *lines = atoi(value);
  }
  return 0;
}

}  // extern "C"
