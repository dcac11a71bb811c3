// The built-in hook: a report as one line on standard error.  It formats with the C runtime's own stream
// output, which writes each call's text at once; this file therefore includes C headers only, so that no C++
// header can switch the formatted output of the Windows build to a character-at-a-time replacement.
#include <stdio.h>
// The Windows build selects the C runtime's own formatter for this file; stdio.h, first, has decided which.
#if defined(__USE_MINGW_ANSI_STDIO) && __USE_MINGW_ANSI_STDIO
#error "the built-in hook must format with the C runtime's own stream output"
#endif

#include <fcntl.h>

#include "contracts/faultlog.h"
#include "errtab/internal/lookup.h"
#include "platform/win32.h"

namespace {

// LineEnd()
//
// What to write to `stream` so that the line ends in exactly CR LF: a stream in text mode turns a line feed
// into CR LF by itself (and would make CR LF into CR CR LF), one in binary mode is given CR LF.  Asking for
// text mode reports the mode in force; any other mode is put back at once, before anything is written.
const char *LineEnd(FILE *stream) {
  int fd = fileno(stream);
  int previous = fd < 0 ? -1 : _setmode(fd, _O_TEXT);
  if (previous == -1) return "\r\n";
  if (previous != _O_TEXT) _setmode(fd, previous);
  return previous == _O_BINARY ? "\r\n" : "\n";
}

}  // namespace

namespace faultlog_internal {

// Write errors are ignored: a report has nowhere else to go.  The stream is not flushed.
void default_hook(const char *whoami, int32_t code, const char *fmt, va_list args) noexcept {
  if (whoami != nullptr) fprintf(stderr, "%s: ", whoami);
  // This module's own message text, whatever other module of the process exports an error_message.
  if (code != 0) fprintf(stderr, "%s ", ErrorMessage(code));
  if (fmt != nullptr) vfprintf(stderr, fmt, args);
  fputs(LineEnd(stderr), stderr);
}

}  // namespace faultlog_internal
