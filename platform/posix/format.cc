// The C runtime's bounded formatters, with the results Windows callers rely on.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/win32.h"
#include "runtime/memory.h"

extern "C" {

// _vsnprintf()
//
// Writes at most `count` bytes.  Returns the length when it is below `count` (the text is terminated);
// `count` when the text fills the buffer exactly (no terminator is written); -1 when it does not fit (the
// first `count` bytes are written, unterminated), on a formatting error, for a null format and for a null
// buffer of a non-zero size.  A null buffer with `count` 0 gives the length the text needs.  A text of 512
// bytes or more that reaches the buffer's last byte is formatted whole once more, on the heap: when that
// memory cannot be had the last byte cannot be known, and the result is -1 (errno ENOMEM) with the first
// `count` - 1 bytes written and a terminator after them.
int _vsnprintf(char *buffer, size_t count, const char *format, va_list args) {
  if (format == nullptr || (buffer == nullptr && count > 0)) return -1;
  va_list copy;
  va_copy(copy, args);
  int length = vsnprintf(buffer, count, format, copy);
  va_end(copy);
  if (length < 0) return -1;
  size_t needed = static_cast<size_t>(length);
  if (needed < count || buffer == nullptr) return length;  // A null buffer of size 0 asks for the length.
  if (count == 0) return length == 0 ? 0 : -1;
  // vsnprintf stored a terminator in the last byte; Windows stores the text's byte there instead.
  char small[512];
  char *whole = needed < sizeof small ? small : static_cast<char *>(rt_malloc(needed + 1));
  if (whole == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  va_copy(copy, args);
  vsnprintf(whole, needed + 1, format, copy);
  va_end(copy);
  buffer[count - 1] = whole[count - 1];
  if (whole != small) rt_free(whole);
  return needed == count ? length : -1;
}

// sprintf_s()
//
// Returns the length of the terminated text.  A text that does not fit with its terminator, a null buffer
// or format, or a size of 0 gives -1 (errno ERANGE or EINVAL) and, where there is room, an empty buffer.  The
// process goes on: no handler runs.
int sprintf_s(char *buffer, size_t size, const char *format, ...) {
  if (buffer == nullptr || size == 0 || format == nullptr) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    errno = EINVAL;
    return -1;
  }
  va_list args;
  va_start(args, format);
  int length = vsnprintf(buffer, size, format, args);
  va_end(args);
  if (length < 0 || static_cast<size_t>(length) >= size) {
    buffer[0] = '\0';
    errno = length < 0 ? EINVAL : ERANGE;
    return -1;
  }
  return length;
}

}  // extern "C"
