// The safe-string bounded formatter, answering with a Windows status code.  It formats with the C runtime's
// own vsnprintf rather than the engine of format.h, so the C runtime's conversions (floating point included)
// are all available to its callers.
#include <stdarg.h>
#include <stdio.h>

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
  va_list args;
  va_start(args, fmt);
  int len = vsnprintf(dest, dest_size, fmt, args);
  va_end(args);
  // C runtimes that answer a cut with -1 (or fill the buffer without a terminator) are handled the same way as
  // those that return the full length.
  if (len < 0 || static_cast<size_t>(len) >= dest_size) {
    dest[dest_size - 1] = '\0';
    return kInsufficientBuffer;
  }
  dest[len] = '\0';
  return kSuccess;
}

}  // extern "C"
