// The built-in hook: a report as one line on standard error.  It formats with the C runtime's own stream
// output, which writes each call's text at once; this file therefore includes C headers only, so that no C++
// header can switch the formatted output of the Windows build to a character-at-a-time replacement.
#include <stdio.h>
// The Windows build selects the C runtime's own formatter for this file; stdio.h, first, has decided which.
#if defined(__USE_MINGW_ANSI_STDIO) && __USE_MINGW_ANSI_STDIO
#error "the built-in hook must format with the C runtime's own stream output"
#endif

#include "contracts/faultlog.h"
#include "errtab/internal/lookup.h"
#include "platform/win32.h"

namespace {

// WriteLineEnd()
//
// Ends the line on `stream` with exactly CR LF, whatever the translation mode of its descriptor: what the
// stream holds goes out first, then the two bytes go straight to the descriptor's system handle, past the C
// runtime's line-end translation.  The mode is never asked for or changed, since a change would reach the
// bytes that other threads write meanwhile.  A stream without a descriptor or handle gets nothing.
void WriteLineEnd(FILE *stream) {
  fflush(stream);
  int fd = fileno(stream);
  intptr_t handle = fd < 0 ? -1 : _get_osfhandle(fd);
  if (handle == -1 || handle == -2) return;  // -2: the descriptor has no handle behind it.
  DWORD written = 0;
  WriteFile(reinterpret_cast<HANDLE>(handle), "\r\n", 2, &written, nullptr);
}

}  // namespace

namespace faultlog_internal {

// Write errors are ignored: a report has nowhere else to go.  The stream is flushed only before the line end,
// which is written past it.
void default_hook(const char *whoami, int32_t code, const char *fmt, va_list args) noexcept {
  if (whoami != nullptr) fprintf(stderr, "%s: ", whoami);
  // This module's own message text, whatever other module of the process exports an error_message.
  if (code != 0) fprintf(stderr, "%s ", ErrorMessage(code));
  if (fmt != nullptr) vfprintf(stderr, fmt, args);
  WriteLineEnd(stderr);
}

}  // namespace faultlog_internal
