// The safe-string bounded formatter, answering with a Windows status code.  It formats with the C runtime's
// own bounded formatter, _vsnprintf, rather than the engine of format.h, so the C runtime's conversions
// (floating point included) are all available to its callers, spelled as that runtime spells them.  On
// Windows that is the system C runtime's, never the replacement formatter a C++ compiler may select for the
// standard names (vsnprintf and friends).
#include <stdarg.h>

#include "platform/win32.h"
#include "runtime/memory.h"

namespace {

constexpr int32_t kSuccess = 0;
constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057u);
constexpr int32_t kInsufficientBuffer = static_cast<int32_t>(0x8007007Au);
constexpr size_t kMaxCharacters = 0x7FFFFFFF;

}  // namespace

extern "C" {

int32_t StringCchPrintfA(char *dest, size_t dest_size, const char *fmt, ...) noexcept {
  if (dest_size == 0 || dest_size > kMaxCharacters) return kInvalidArgument;
  size_t room = dest_size - 1;
  va_list args;
  va_start(args, fmt);
  // _vsnprintf writes at most `room` characters and no terminator when they fill the room; it answers -1 when
  // the text does not fit (or cannot be formatted), the length otherwise.
  int len = _vsnprintf(dest, room, fmt, args);
  va_end(args);
  if (len < 0 || static_cast<size_t>(len) > room) {
    dest[room] = '\0';
    return kInsufficientBuffer;
  }
  dest[len] = '\0';
  return kSuccess;
}

}  // extern "C"
