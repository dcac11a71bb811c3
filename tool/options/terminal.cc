// The size of the terminal behind a descriptor: the console window when there is one, otherwise what the
// environment says.
#include <stdlib.h>

#include "platform/win32.h"
#include "tool/options/options.h"

extern "C" {

int32_t terminal_size(int fd, int32_t *lines, int32_t *columns) noexcept {
  // Only the descriptor's own handle counts: a descriptor without one is not a console, whatever the process's
  // standard handles are, and its size comes from the environment.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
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
